/*
 * Drives the screen that starts, shows and stops the in-process server. The first showing and the
 * start/stop button send orders to the bridge; its signals come back on the interface thread and
 * are copied into plain fields such as running_, status_ and error_, from which _redraw sets the
 * widgets. A handler therefore changes the fields first and redraws after. The cards for
 * connection, sync and tools do not exist before the first successful start, so their label
 * pointers may be used only once running_ has been true and _redraw has built them. PIN requests
 * and the lookup of revoked PINs go through bridge_.request, whose answers arrive later, when the
 * widgets they were meant for may be gone.
 */
#include "app/desktop_server_control.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desktop_dashboard_view.h"
#include "app/desktop_pairing_dialog.h"
#include "app/desktop_startup_trace.h"
#include "app/desktop_sync_info.h"
#include "app/desktop_tool_manager.h"
#include "core/version.h"
#include "ui/dev_log/dev_log.h"
#include "ui/views/dev_log_page.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::setStyleProp;
using ui::textLabel;

namespace {

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", "true");
    return frame;
}

// One "label → value" row: the grey label in a fixed-width column, the value selectable.
QLabel* addRow(QGridLayout* grid, int row, const QString& label) {
    // The labels get no parent here; they receive one when the caller adds the grid to the card's
    // layout. The fixed 80 pixel caption column keeps the values of separate cards in line with
    // each other.
    auto* name = textLabel(label, {}, QStringLiteral("muted"));
    name->setFixedWidth(80);
    auto* value = textLabel({}, QStringLiteral("mono"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The caption doubles as the object name, so the value label of the "Port" row can be found as
    // "Port". Changing a caption changes that name too.
    value->setObjectName(label);
    grid->addWidget(name, row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

}  // namespace

// Builds the parts that exist from the start, connects the bridge and ends with one _redraw. That
// redraw uses the spinner, the status labels, both bar actions and startStop_ without null checks,
// so all of them must be made before it. The server is not started here but from the first
// showEvent.
ServerControlPage::ServerControlPage(DesktopContext& context, QWidget* parent)
    : QWidget(parent), context_(context), bridge_(context.serverBridge()) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new ui::AppBar(
        QStringLiteral("Zephrahold v%1 \u2014 Server")
            .arg(QString::fromUtf8(appVersion.data(), static_cast<int>(appVersion.size()))),
        this);
    column->addWidget(bar);
    connect(bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back to mode selection")),
            &QToolButton::clicked, this, &ServerControlPage::backToModeSelection);
    dashboardAction_ = bar->addAction(QStringLiteral("dashboard"), QStringLiteral("Dashboard"));
    devLogAction_ = bar->addAction(QStringLiteral("terminal"), QStringLiteral("Dev Log"));
    connect(dashboardAction_, &QToolButton::clicked, this, &ServerControlPage::openDashboard);
    connect(devLogAction_, &QToolButton::clicked, this, &ServerControlPage::openDevLog);

    // The screenshot of a log export shows this body. Every widget is made inside its parent so
    // that the style sheet polishes it once, when it is first shown.
    auto* scroll = new QScrollArea(this);
    // The host follows the width of the viewport, which the centring below relies on.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll->viewport());
    screenshotTarget_ = this;
    auto* hostRow = new QHBoxLayout(host);
    body_ = new QWidget(host);
    body_->setMaximumWidth(500);
    hostRow->addStretch(1);
    // With stretch 100 against 1 and 1 the body takes nearly all the width of a narrow window.
    // Once it reaches its maximum of 500, the rest goes to the two sides: in a row 900 wide about
    // 200 is left on each, which centres the body.
    hostRow->addWidget(body_, 100);
    hostRow->addStretch(1);
    bodyColumn_ = new QVBoxLayout(body_);
    bodyColumn_->setContentsMargins(0, 16, 0, 16);
    bodyColumn_->setSpacing(12);
    bodyColumn_->addWidget(_buildStatusCard());
    // The connection, sync and tools cards are made when the server first runs (_redraw).
    bodyColumn_->addStretch(1);
    startStop_ = new ui::IconButton(QStringLiteral("play_arrow"), QStringLiteral("Start Server"),
                                    QStringLiteral("start"), body_);
    startStop_->setObjectName(QStringLiteral("startStop"));
    // running_ stays false while a start is under way, so a press in that time goes to
    // _startServer, which returns because the bridge is still starting.
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (running_) {
            _stopServer();
        } else {
            _startServer();
        }
    });
    bodyColumn_->addWidget(startStop_);
    scroll->setWidget(host);
    column->addWidget(scroll, 1);

    connect(&bridge_, &ServerBridge::statusDetail, this, &ServerControlPage::_setStatusDetail);
    // The log directory can become known well before the server is up, and also when the start
    // fails later. The Dev Log action depends on logDir_ alone, so the log can be opened in both
    // cases.
    connect(&bridge_, &ServerBridge::logsDirKnown, this, [this](const QString& dir) {
        logDir_ = dir;
        hasServer_ = true;
        _scheduleRedraw();
    });
    connect(&bridge_, &ServerBridge::started, this, &ServerControlPage::_onStarted);
    connect(&bridge_, &ServerBridge::startFailed, this, &ServerControlPage::_onStartFailed);
    _redraw();
    traceStartup("server screen constructed");
}

// hasServer_ is set as soon as a start is requested, so leaving in the middle of a start also asks
// for a stop. The bridge then notes the request and stops the server when its start-up sequence
// ends. The flag also stays set after a failed start; the stop then only retires what that start
// left behind.
ServerControlPage::~ServerControlPage() {
    // Leaving the screen stops the server, without waiting for it.
    if (hasServer_) bridge_.stop();
}

// Traces the first paint once. The zero timer fires after control is back in the event loop, so
// its trace line comes after this paint event has been handled.
void ServerControlPage::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (painted_) return;
    painted_ = true;
    traceStartup("server screen first paint");
    QTimer::singleShot(0, this, [] { traceStartup("server screen first frame drawn"); });
}

void ServerControlPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    traceStartup("server screen shown");
    // A page gets a show event each time it comes back into view. Without this flag, returning to
    // the screen would start a server again that the user had stopped.
    if (started_) return;
    started_ = true;
    // After the first frame: start without a click.
    QTimer::singleShot(0, this, &ServerControlPage::_startServer);
}

// Makes the card that is present in every state: spinner and icon share the top place, and _redraw
// shows one of the two. It needs body_ to exist, since the card is created inside it.
QWidget* ServerControlPage::_buildStatusCard() {
    auto* frame = card(body_);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignHCenter);
    spinner_ = new ui::Spinner(56, frame);
    statusIcon_ = iconLabel(QStringLiteral("cloud_off"), 64, QStringLiteral("muted"), frame);
    // An empty tone from the start: the first redraw finds nothing to restyle.
    statusLabel_ = textLabel(status_, QStringLiteral("headline"), {}, frame);
    statusLabel_->setProperty("tone", QString());
    statusLabel_->setObjectName(QStringLiteral("status"));
    detailLabel_ = textLabel({}, QStringLiteral("small"), QStringLiteral("muted"), frame);
    detailLabel_->setObjectName(QStringLiteral("statusDetail"));
    errorLabel_ = textLabel({}, {}, QStringLiteral("error"), frame);
    errorLabel_->setObjectName(QStringLiteral("error"));
    for (QLabel* label : {statusLabel_, detailLabel_, errorLabel_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(statusIcon_, 0, Qt::AlignHCenter);
    column->addWidget(statusLabel_);
    column->addWidget(detailLabel_);
    column->addWidget(errorLabel_);
    return frame;
}

// Called by _redraw on the first run only; later stops and starts hide and show the same widget.
// It fills the label pointers that _redraw writes to straight afterwards. running_ must already be
// true, or the first lookup made by the sync card would be skipped.
void ServerControlPage::_buildRunningCards() {
    runningCards_ = new QWidget(body_);
    auto* cards = new QVBoxLayout(runningCards_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    cards->addWidget(_buildConnectionCard(runningCards_));
    cards->addWidget(_buildSyncCard(runningCards_));
    cards->addWidget(_buildToolsCard(runningCards_));
    // Below the status card, above the stretch and the start/stop button.
    bodyColumn_->insertWidget(1, runningCards_);
}

QWidget* ServerControlPage::_buildConnectionCard(QWidget* parent) {
    auto* frame = card(parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    column->addWidget(textLabel(QStringLiteral("Connection"), QStringLiteral("title")));
    auto* grid = new QGridLayout();
    webAppValue_ = addRow(grid, 0, QStringLiteral("Web App"));
    portValue_ = addRow(grid, 1, QStringLiteral("Port"));
    tokenValue_ = addRow(grid, 2, QStringLiteral("Token"));
    revealButton_ = new QToolButton(frame);
    revealButton_->setProperty("appBarAction", "true");
    revealButton_->setProperty("glyphSize", "18");
    revealButton_->setObjectName(QStringLiteral("revealToken"));
    // Flips the flag and leaves the rest to _redraw, which updates the token text, the button's
    // glyph and its tooltip together.
    connect(revealButton_, &QToolButton::clicked, this, [this] {
        tokenRevealed_ = !tokenRevealed_;
        _redraw();
    });
    grid->addWidget(revealButton_, 2, 2);
    grid->setColumnStretch(1, 1);
    // Adding the grid to a layout that belongs to the frame makes the frame the parent of the
    // labels addRow created.
    column->addLayout(grid);
    return frame;
}

QWidget* ServerControlPage::_buildSyncCard(QWidget* parent) {
    auto* frame = card(parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    column->addWidget(textLabel(QStringLiteral("Sync"), QStringLiteral("title")));
    auto* grid = new QGridLayout();
    deviceValue_ = addRow(grid, 0, QStringLiteral("Device"));
    peersValue_ = addRow(grid, 1, QStringLiteral("Peers"));
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    auto* pin =
        new ui::IconButton(QStringLiteral("qr_code"), QStringLiteral("Generate Pairing PIN"),
                           QStringLiteral("outlined"), frame);
    pin->setObjectName(QStringLiteral("pairingPin"));
    connect(pin, &QPushButton::clicked, this, &ServerControlPage::_showPairingPin);
    column->addWidget(pin);
    // A PIN revoked after five wrong attempts: who guessed, looked up every few seconds.
    auto* guessed = textLabel({}, QStringLiteral("small"), QStringLiteral("error"), frame);
    guessed->setObjectName(QStringLiteral("pinGuessed"));
    guessed->setWordWrap(true);
    guessed->setVisible(false);
    column->addWidget(guessed);
    // The timer is a child of the label and goes with it. It keeps ticking while the server is
    // stopped; the check then returns without sending a request, and the lookups resume after the
    // next start.
    auto* poll = new QTimer(guessed);
    // The request is tied to the page, while the answer writes to the label, so the label is held
    // through a QPointer and tested again when the answer arrives.
    const auto check = [this, label = QPointer<QLabel>(guessed)] {
        if (!running_) return;
        bridge_.request(
            this, QStringLiteral("GET"), QStringLiteral("/api/sync/pin/revoked"),
            [label](const LocalReply& reply) {
                if (!label) return;
                const QJsonObject revoked =
                    reply.json().toObject().value(QStringLiteral("revoked")).toObject();
                QString text;
                // A failed request or an answer without a "revoked" object leaves the text empty,
                // which clears and hides an earlier message.
                if (reply.ok() && !revoked.isEmpty()) {
                    QString from;
                    for (const QJsonValue& a : revoked.value("addresses").toArray()) {
                        // The first entry brings the word "from" and later ones a comma: two
                        // entries A and B give " from A, B", and an empty list adds nothing. With
                        // 5 attempts the message ends "after 5 wrong attempts from A, B."
                        from += (from.isEmpty() ? QStringLiteral(" from ") : QStringLiteral(", ")) +
                                a.toString();
                    }
                    text = QStringLiteral(
                               "A pairing PIN was revoked after %1 wrong "
                               "attempts%2.")
                               .arg(revoked.value("attempts").toInt())
                               .arg(from);
                }
                label->setText(text);
                label->setVisible(!text.isEmpty());
            });
    };
    connect(poll, &QTimer::timeout, guessed, check);
    poll->start(5000);
    // Looks once right away, so that a PIN already revoked does not wait five seconds for the
    // first tick.
    check();
    return frame;
}

QWidget* ServerControlPage::_buildToolsCard(QWidget* parent) {
    auto* frame = card(parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    auto* head = new QHBoxLayout();
    head->addWidget(textLabel(QStringLiteral("Tools"), QStringLiteral("title")));
    head->addStretch(1);
    auto* manage = new ui::IconButton(QStringLiteral("download"), QStringLiteral("Manage"),
                                      QStringLiteral("text"), frame);
    manage->setObjectName(QStringLiteral("manageTools"));
    connect(manage, &QPushButton::clicked, this, &ServerControlPage::openToolManager);
    head->addWidget(manage);
    column->addLayout(head);
    // A container of its own lets _fillToolRows throw away and rebuild the rows without touching
    // the heading. Its layout must stay a QVBoxLayout, because _fillToolRows casts to that type
    // unchecked.
    toolRows_ = new QWidget(frame);
    new QVBoxLayout(toolRows_);
    toolRows_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(toolRows_);
    return frame;
}

// Gives the token as the card shows it: in full when revealed, else its first 8 characters and
// dots. A token of 32 characters shows 8 of them, one of 7 characters shows just the dots.
QString ServerControlPage::tokenText() const {
    if (tokenRevealed_) return authToken_;
    // A hand-edited token shorter than 8 characters is not shown at all until revealed.
    if (authToken_.size() < 8) return QStringLiteral("...");
    return authToken_.left(8) + QStringLiteral("...");
}

void ServerControlPage::_fillToolRows() {
    // Remembers which map the rows were built from. _redraw compares it with tools_ and skips the
    // rebuild when nothing changed, since redraws also happen for things like revealing the token.
    toolRowsShow_ = tools_;
    auto* rows = static_cast<QVBoxLayout*>(toolRows_->layout());
    while (auto* item = rows->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so both have to be disposed of.
        // deleteLater puts off the end of the old row until the event loop runs again.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (const QString name : {"ffmpeg", "yt-dlp", "whisper"}) {
        // A tool that is absent from the map gives an invalid variant, which reads as false, so it
        // gets the "cancel" icon and no source text.
        const bool ok = tools_.value(name).toBool();
        auto* row = new QWidget(toolRows_);
        row->setObjectName(QStringLiteral("tool-") + name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(iconLabel(ok ? QStringLiteral("check_circle") : QStringLiteral("cancel"),
                                  20, ok ? QStringLiteral("success") : QStringLiteral("error"),
                                  row));
        line->addWidget(textLabel(name, {}, {}, row));
        if (ok) {
            const QVariant source = tools_.value(name + QStringLiteral("_source"));
            line->addWidget(textLabel(
                QStringLiteral("(%1)").arg(source.isValid() && !source.toString().isEmpty()
                                               ? source.toString()
                                               : QStringLiteral("missing")),
                QStringLiteral("small"), QStringLiteral("muted"), row));
        }
        line->addStretch(1);
        rows->addWidget(row);
    }
}

// Three progress texts in one burst lead to one redraw: the first sets the flag and the timer, the
// other two return here, and the timer draws the latest text.
void ServerControlPage::_scheduleRedraw() {
    if (redrawPending_) return;
    redrawPending_ = true;
    // Progress texts come in bursts from the server thread: one redraw for the burst.
    QTimer::singleShot(0, this, [this] {
        // A direct _redraw in the meantime has cleared the flag and already shown the newest
        // fields, so the timer has nothing left to do.
        if (redrawPending_) _redraw();
    });
}

// Brings the widgets in line with the fields. It can be called at any time after construction and
// as often as needed, and it ends by emitting stateChanged.
void ServerControlPage::_redraw() {
    redrawPending_ = false;
    // The starting state has no flag of its own; it is recognised by this exact text, which
    // _startServer sets. Changing the text in one place alone would keep the spinner from showing.
    const bool isStarting = status_ == QStringLiteral("Starting...");
    spinner_->setVisible(isStarting);
    statusIcon_->setVisible(!isStarting);
    statusIcon_->setText(running_ ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"));
    setStyleProp(statusIcon_, "tone",
                 running_ ? QStringLiteral("success") : QStringLiteral("muted"));
    statusLabel_->setText(status_);
    setStyleProp(statusLabel_, "tone", running_ ? QStringLiteral("success") : QString());
    detailLabel_->setText(statusDetail_);
    detailLabel_->setVisible(!statusDetail_.isEmpty());
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());

    dashboardAction_->setVisible(running_);
    devLogAction_->setVisible(!logDir_.isEmpty());
    // This has to come before the block that fills the values, because the labels used there are
    // created by this call.
    if (running_ && !runningCards_) _buildRunningCards();
    if (runningCards_) runningCards_->setVisible(running_);
    if (running_) {
        webAppValue_->setText(QStringLiteral("http://%1:%2").arg(localIp_).arg(port_));
        portValue_->setText(QString::number(port_));
        tokenValue_->setText(tokenText());
        revealButton_->setText(tokenRevealed_ ? QStringLiteral("visibility_off")
                                              : QStringLiteral("visibility"));
        revealButton_->setToolTip(tokenRevealed_ ? QStringLiteral("Hide token")
                                                 : QStringLiteral("Show token"));
        deviceValue_->setText(syncDeviceName_.value_or(QStringLiteral("N/A")));
        peersValue_->setText(QString::number(syncPeerCount_));
        if (toolRowsShow_ != tools_) _fillToolRows();
    }
    if (running_) {
        startStop_->setIcon(QStringLiteral("stop"));
        startStop_->setCaption(QStringLiteral("Stop Server"));
        startStop_->setKind(QStringLiteral("danger"));
    } else {
        startStop_->setIcon(QStringLiteral("play_arrow"));
        startStop_->setCaption(QStringLiteral("Start Server"));
        startStop_->setKind(QStringLiteral("start"));
    }
    emit stateChanged();
}

// The new text reaches the label with the next collected redraw, while stateChanged goes out at
// once and then again from that redraw.
void ServerControlPage::_setStatusDetail(const QString& text) {
    statusDetail_ = text;
    _scheduleRedraw();
    emit stateChanged();
}

// Used by the first showing and by the button. bridge_.start() sets the bridge's starting flag
// before it returns, so a second call made before the outcome arrives ends at the first line.
void ServerControlPage::_startServer() {
    if (bridge_.starting()) return;  // one start at a time
    traceStartup("server start requested");
    status_ = QStringLiteral("Starting...");
    statusDetail_ = QStringLiteral("Preparing directories...");
    // Removes the message of an earlier failed start. The success path relies on this, because
    // _onStarted does not touch error_.
    error_.reset();
    _redraw();
    hasServer_ = true;
    bridge_.start();
}

// Copies the whole snapshot before the single redraw, so address, port, token and tools shown on
// the cards come from the same start. A choice to reveal the token carries over from an earlier
// run.
void ServerControlPage::_onStarted(const ServerSnapshot& snapshot) {
    traceStartup("server running shown");
    running_ = true;
    status_ = QStringLiteral("Running");
    statusDetail_.clear();
    localIp_ = snapshot.localIp;
    port_ = snapshot.port;
    authToken_ = snapshot.authToken;
    tools_ = snapshot.tools;
    syncDeviceName_ = snapshot.syncDeviceName;
    syncPeerCount_ = snapshot.syncPeerCount;
    _redraw();
}

// Puts the error text on the status card and, with running_ false, turns the button back into
// "Start Server", so the start can be tried again. The bridge has cleared its starting flag before
// sending this signal.
void ServerControlPage::_onStartFailed(const QString& error) {
    running_ = false;
    status_ = QStringLiteral("Error");
    statusDetail_.clear();
    error_ = error;
    _redraw();
}

void ServerControlPage::_stopServer() {
    // The handler must disconnect itself, but its connection exists only after connect returns.
    // The shared holder is captured first and filled afterwards, so the handler finds the
    // connection in it when it runs.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&bridge_, &ServerBridge::stopped, this, [this, connection] {
        // Dropping the connection makes this a one-time reaction; otherwise each later stop would
        // run the handlers of all earlier ones as well. The screen keeps saying "Running" until
        // this signal comes, because stopping takes place on the server thread.
        disconnect(*connection);
        running_ = false;
        hasServer_ = false;
        status_ = QStringLiteral("Stopped");
        _redraw();
    });
    bridge_.stop();
}

// Creates the dialog but does not open it; it appears when _requestPin has a PIN to show.
// Cancelling revokes the PIN on the server, and asking for a new one reuses the same dialog.
void ServerControlPage::_showPairingPin() {
    if (!running_) return;
    auto* dialog = new PairingPinDialog(localIp_, port_, this);
    pairingDialog_ = dialog;
    connect(dialog, &PairingPinDialog::cancelled, this, [this] { bridge_.revokePairingPin(); });
    connect(dialog, &PairingPinDialog::newPinRequested, this,
            [this, dialog] { _requestPin(dialog); });
    _requestPin(dialog);
}

// Fetches a PIN for a new dialog or for one already on screen. The dialog may be gone by the time
// the answer arrives, so the handler works through a QPointer and does nothing in that case.
void ServerControlPage::_requestPin(PairingPinDialog* dialog) {
    QPointer<PairingPinDialog> target(dialog);
    // The same route the dashboard's Devices page uses.
    bridge_.request(
        this, QStringLiteral("GET"), QStringLiteral("/api/sync/pin"),
        [target](const LocalReply& reply) {
            if (!target) return;
            const QJsonObject answer = reply.json().toObject();
            const QString pin = answer.value(QStringLiteral("pin")).toString();
            if (!reply.ok() || pin.isEmpty()) {
                // No pairing service (sync did not start): nothing to show.
                ui::DevLog::instance().error(
                    QStringLiteral("Pairing PIN not available: %1").arg(reply.errorText()));
                // This also applies when a request for a further PIN fails: the dialog that is
                // already open goes away rather than keep showing the earlier PIN.
                target->deleteLater();
                return;
            }
            ui::DevLog::instance().info(QStringLiteral("Pairing PIN generated"));
            // If the answer carries no whole number for the lifetime, 300 seconds are assumed.
            target->showPin(pin, answer.value(QStringLiteral("expires_in_seconds")).toInteger(300));
            // A dialog that is already open just takes the new PIN in place.
            if (!target->isVisible()) target->open();
        });
}

// Does nothing when the page is not inside a page stack or the context has no factory for the mode
// selector. The selector is created anew on each return.
void ServerControlPage::backToModeSelection() {
    if (auto* stack = ui::rootPageStackOf(this); stack && context_.makeModeSelector) {
        stack->replaceAll(context_.makeModeSelector());
    }
}

void ServerControlPage::openToolManager() {
    if (auto* stack = ui::rootPageStackOf(this)) {
        stack->push(new ToolManagerPage(bridge_));
    }
}

// Uses the address and token of the last successful start. The action leading here is visible only
// while running_ is true, so those fields are filled by then.
void ServerControlPage::openDashboard() {
    if (auto* stack = ui::rootPageStackOf(this)) {
        stack->push(new DashboardView(QStringLiteral("http://%1:%2").arg(localIp_).arg(port_),
                                      authToken_, nullptr, &context_.theme()));
    }
}

void ServerControlPage::openDevLog() {
    if (auto* stack = ui::rootPageStackOf(this)) {
        // Passes this page along as the widget a log export takes its picture of, since the log
        // page covers something other than itself.
        stack->push(new ui::DevLogPage(QStringLiteral("Zephrahold"), screenshotTarget_));
    }
}

}  // namespace zephra::desktop
