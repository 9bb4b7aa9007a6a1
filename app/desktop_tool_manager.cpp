/*
 * Draws one card for each external tool and lets the user install or update it through the
 * server's tool bundler. The cards are rebuilt from the page's state: the last listing in
 * toolInfo_, running downloads in progress_ and outcomes in statusText_. Handlers therefore change
 * that state first and call _redraw() after. load() fetches the listing, and _installTool() ends
 * in load() whether it worked or not, so the card shows what the bundler then reports. Work on the
 * server runs in coroutines handed to the bridge, which capture no page member.
 */
#include "app/desktop_tool_manager.h"

#include "app/desktop_json.h"
#include "app/desktop_model_manager.h"
#include "server/zephra_server.h"
#include "tools/tool_bundler.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;
namespace asio = boost::asio;

ToolManagerPage::ToolManagerPage(ServerBridge& bridge, QWidget* parent)
    : DownloadPage(bridge, QStringLiteral("Tool Manager"), 12, parent) {
    auto* models = new ui::IconButton(QStringLiteral("mic"), QStringLiteral("STT Models"),
                                      QStringLiteral("text"), appBar());
    models->setObjectName(QStringLiteral("sttModels"));
    connect(models, &QPushButton::clicked, this, [this] {
        // The stack is looked up at click time, from wherever the page then sits; outside a page
        // stack the button does nothing.
        if (auto* stack = ui::pageStackOf(this)) stack->push(new ModelManagerPage(bridge_));
    });
    appBar()->addActionWidget(models);
    load();
}

void ToolManagerPage::load() {
    loading_ = true;
    _redraw();
    bridge_.call<std::optional<QVariantMap>>(
        this,
        [](ZephraServer* server) -> asio::awaitable<std::optional<QVariantMap>> {
            // Without a server or bundler the answer is empty rather than an error, so toolInfo_
            // keeps its earlier contents. On a first load it is still empty, and all three cards
            // read "Not installed".
            if (!server || !server->toolBundler()) co_return std::nullopt;
            boost::json::object info = co_await server->toolBundler()->getAllToolInfo();
            co_return toVariant(info).toMap();
        },
        [this](std::optional<QVariantMap> info) {
            if (info) toolInfo_ = *info;
            loadError_.clear();
            loading_ = false;
            _redraw();
        },
        [this](QString error) {
            // Not left spinning: the reason is shown above the cards.
            loadError_ = QStringLiteral("Could not read the tools: %1").arg(error);
            loading_ = false;
            _redraw();
        });
}

void ToolManagerPage::_installTool(const QString& name) {
    // The entry itself marks the download as running: _toolCard() tests for the key, not the
    // value, so 0 already shows the bar and hides the button, which prevents a second click.
    progress_[name] = 0;
    statusText_[name] = QStringLiteral("Downloading...");
    _redraw();
    // Progress may be reported after the page is closed, so the callback holds a guarded pointer
    // and tests it only inside the closure posted to the interface. The bridge is a plain pointer
    // and has to outlive the install.
    QPointer<ToolManagerPage> self(this);
    ServerBridge* bridge = &bridge_;
    // Made here, outside the coroutine: GCC 12 mishandles temporaries with destructors inside a
    // co_await expression (destroyed twice), so the coroutine only takes named values.
    ToolBundler::Progress progress = [self, bridge, name](double fraction) {
        bridge->toUi([self, name, fraction] {
            // A report can arrive after the install has ended and its entry is gone. Without the
            // contains() test, operator[] would insert the entry again and the card would show a
            // download that never finishes.
            if (!self || !self->progress_.contains(name)) return;
            self->progress_[name] = fraction;
            self->_redraw();
        });
    };
    bridge_.call<std::optional<std::string>>(
        this,
        [tool = name.toStdString(),
         progress](ZephraServer* server) -> asio::awaitable<std::optional<std::string>> {
            if (!server || !server->toolBundler()) co_return std::nullopt;
            std::optional<std::string> path =
                co_await server->toolBundler()->ensureTool(tool, progress);
            co_return path;
        },
        [this, name](std::optional<std::string> path) {
            // Removed before load(), whose first redraw would otherwise still draw the progress
            // bar.
            progress_.remove(name);
            // An empty path covers both a bundler that could not supply the tool and a missing
            // server; either way the card reads "Failed".
            statusText_[name] = path ? QStringLiteral("Installed") : QStringLiteral("Failed");
            load();
        },
        [this, name](QString) {
            progress_.remove(name);
            statusText_[name] = QStringLiteral("Failed");
            load();
        });
}

QWidget* ToolManagerPage::_toolCard(const QString& name) {
    const QVariantMap info = toolInfo_.value(name).toMap();
    // A tool counts as installed when the listing gives it a path. A name absent from the listing
    // yields an empty map, hence no path, no version and no update.
    const bool installed = !info.value(QStringLiteral("path")).toString().isEmpty();
    const bool update = info.value(QStringLiteral("updateAvailable")).toBool();
    const QString version = info.value(QStringLiteral("version")).toString();
    const QString source = info.value(QStringLiteral("source")).toString();
    const bool downloading = progress_.contains(name);

    Card card = makeCard(QStringLiteral("tool-") + name, name, installed, 12);
    if (!version.isEmpty()) {
        card.titles->addWidget(
            textLabel(QStringLiteral("v%1 (%2)")
                          .arg(version, source.isEmpty() ? QStringLiteral("missing") : source),
                      QStringLiteral("small"), QStringLiteral("muted")));
    }
    if (!installed) {
        card.titles->addWidget(textLabel(QStringLiteral("Not installed"), QStringLiteral("small"),
                                         QStringLiteral("error")));
    }
    if (update) {
        auto* chip = textLabel(QStringLiteral("Update"), QStringLiteral("small"));
        chip->setProperty("chip", "warning");
        chip->setObjectName(QStringLiteral("updateChip"));
        card.head->addWidget(chip, 0, Qt::AlignTop);
    }
    if (installed) {
        auto* path = textLabel(info.value(QStringLiteral("path")).toString(),
                               QStringLiteral("monoSmall"), QStringLiteral("muted"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path->setWordWrap(true);
        card.column->addWidget(path);
    }
    if (downloading) addProgress(card.column, name);
    // An installed tool with no update gets no button. If a tool is both missing and marked for
    // update, the button says "Update".
    if (!downloading && (!installed || update)) {
        auto* button =
            new ui::IconButton(update ? QStringLiteral("update") : QStringLiteral("download"),
                               update ? QStringLiteral("Update") : QStringLiteral("Install"),
                               QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("install"));
        connect(button, &QPushButton::clicked, this, [this, name] { _installTool(name); });
        card.column->addWidget(button);
    }
    // The outcome stays hidden during a new download, because statusText_ then holds
    // "Downloading..." and the bar already tells that. The comparison with "Failed" picks the
    // error look, so that text must match the one set in _installTool().
    if (!downloading && statusText_.contains(name)) {
        addOutcome(card.column, name, statusText_.value(name) == QStringLiteral("Failed"));
    }
    return card.frame;
}

void ToolManagerPage::_redraw() {
    if (beginCards()) {
        if (!loadError_.isEmpty()) {
            auto* error = textLabel(loadError_, {}, QStringLiteral("error"));
            error->setWordWrap(true);
            cards()->addWidget(error);
        }
        for (const QString name : {"ffmpeg", "yt-dlp", "whisper"})
            cards()->addWidget(_toolCard(name));
        cards()->addStretch(1);
    }
    // Emitted even when beginCards() declines and no card is built, so listeners still learn of
    // the change.
    emit stateChanged();
}

}  // namespace zephra::desktop
