/*
 * Builds a settings page out of cards and links each control to the place its value is kept. The
 * theme controls write to the theme notifier, whose changed signal brings the new state back
 * through _refreshTheme(); the desktop checkboxes write straight to QSettings; the connection
 * fields and the update checkbox go to the server settings holder. The connection test and the
 * update check answer later, and each has a flag that turns away a second start until then.
 * Controls get their stored value before their signal is connected, so building the page writes
 * nothing back.
 */
#include "ui/views/settings_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "services/api_client.h"
#include "services/server_settings.h"
#include "services/update_service.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/focus_slider.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

// The two circles of a theme chip: the family's own dark background ringed with its dark accent,
// and that accent.
class FamilySwatch : public QWidget {
  public:
    explicit FamilySwatch(const ThemeFamily& family, QWidget* parent = nullptr)
        : QWidget(parent), background_(family.dark.background), accent_(family.dark.accent) {
        setFixedSize(34, 16);
        // Lets a click on the circles reach the chip's button under them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(accent_, 2));
        p.setBrush(background_);
        // The 2 pixel pen adds one pixel around the 14 pixel circle, so the ring spans 0 to 16 and
        // fills the widget's height; the plain circle, from 19 to 33, leaves a gap of 3.
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(accent_);
        p.drawEllipse(QRectF(19, 1, 14, 14));
    }

  private:
    QColor background_;
    QColor accent_;
};

QLabel* sectionHeader(const QString& title) {
    auto* label = textLabel(title, QStringLiteral("title"));
    label->setContentsMargins(0, 12, 0, 0);
    return label;
}

QString percent(double scale) {
    // Rounding matters here: 1.15 * 100 comes out just under 115 in binary floating point, and
    // cutting off the fraction would show 114%.
    return QStringLiteral("%1%").arg(std::lround(scale * 100));
}

// Slider positions 0..30 are scales 0.5..2.0 in steps of 0.05.
double scaleAt(int position) {
    return 0.5 + position * 0.05;
}

int positionOf(double scale) {
    // Clamping first gives a scale outside the range a valid position, so 3.0 becomes 2.0 and
    // position 30. The rest is rounded to the nearest step: 1.0 gives 0.5 / 0.05 = 10, and 1.23
    // gives 14.6 and so 15, which scaleAt() turns into 1.25.
    return static_cast<int>(std::lround((std::clamp(scale, 0.5, 2.0) - 0.5) / 0.05));
}

}  // namespace

// The look is set here from `selected`; to show another choice, _refreshTheme() makes new chips.
ThemeChip::ThemeChip(const ThemeFamily& family, bool selected, QWidget* parent)
    : QPushButton(parent), id_(family.id), selected_(selected) {
    setProperty("chip", selected ? "selected" : "plain");
    setCursor(Qt::PointingHandCursor);
    // The button's own text stays empty because the name is a child label, so assistive tools need
    // the name set here.
    setAccessibleName(family.name);
    setObjectName(QStringLiteral("themeChip_") + family.id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 10, 4);
    row->setSpacing(8);
    row->addWidget(new FamilySwatch(family, this));
    auto* name = new QLabel(family.name, this);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleProp(name, "tone", selected ? QStringLiteral("accent") : QString());
    if (selected) name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    row->addWidget(name);
    setMinimumHeight(34);
}

QSize ThemeChip::sizeHint() const {
    const QSize hint = layout()->sizeHint();
    // The button's own hint would come from its empty text, so the size is taken from the layout
    // inside. A layout of 100 by 26 gives 104 by 34.
    return {hint.width() + 4, std::max(hint.height(), 34)};
}

SettingsView::SettingsView(ClientContext& context, QWidget* parent) : ClientView(context, parent) {
    setObjectName(QStringLiteral("settingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = pageWidget();
    outer->addWidget(scrollColumn(page));
    auto* centre = new QHBoxLayout(page);
    auto* holder = new QWidget(page);
    holder->setMaximumWidth(760);
    centre->addStretch(1);
    // The holder takes 100 of 102 shares until it reaches 760 pixels. Leaving margins aside, 510
    // pixels give it 500 with 5 on each side, and 1000 give it 760 with 120 on each side.
    centre->addWidget(holder, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 16, 12, 24);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("settings"), 24, QStringLiteral("accent")));
    auto* heading = textLabel(QStringLiteral("Settings"), QStringLiteral("headline"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1);
    column->addLayout(header);
    column->addWidget(sectionHeader(QStringLiteral("Server Connection")));
    column->addWidget(_connectionCard());
    column->addWidget(sectionHeader(QStringLiteral("Theme")));
    column->addWidget(_themeCard());
    column->addWidget(sectionHeader(QStringLiteral("Updates")));
    column->addWidget(_updatesCard());
    column->addWidget(sectionHeader(QStringLiteral("Desktop")));
    column->addWidget(_desktopCard());
    column->addWidget(sectionHeader(QStringLiteral("About")));
    column->addWidget(_aboutCard());
    column->addStretch(1);
    // Connected after the cards are built, because _refreshTheme() uses the chip box, buttons,
    // label, slider and checkbox that _themeCard() creates.
    connect(&context_.theme, &ThemeNotifier::changed, this, &SettingsView::_refreshTheme);
}

QWidget* SettingsView::_desktopCard() {
    auto* frame = new QFrame();
    frame->setProperty("card", "true");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    // Kept in the app's own preferences, read by the tray and the notifier when they act.
    const std::pair<const char*, const char*> rows[] = {
        {"desktop/keepInTray", "Keep running in the tray when the window closes"},
        {"desktop/notifyJobs", "Notify when a job ends"}};
    for (const auto& [key, label] : rows) {
        auto* box = new QCheckBox(QString::fromLatin1(label), frame);
        // The part after the slash becomes the object name: "desktop/keepInTray" gives
        // "keepInTray".
        box->setObjectName(QString::fromLatin1(key).section('/', 1));
        // Until the user has chosen, job notifications are on and staying in the tray is off.
        const bool fallback = QLatin1String(key) == QLatin1String("desktop/notifyJobs");
        box->setChecked(QSettings().value(QString::fromLatin1(key), fallback).toBool());
        // The slot lives as long as the checkbox, so it carries its own copy of the key instead of
        // referring to the loop variable.
        connect(box, &QCheckBox::toggled, this,
                [key = QString::fromLatin1(key)](bool on) { QSettings().setValue(key, on); });
        column->addWidget(box);
    }
    return frame;
}

void SettingsView::focusPrimary() {
    url_->setFocus();
}

QWidget* SettingsView::_connectionCard() {
    auto* frame = card();
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    // The fields take the stored settings once, when the view is built.
    const services::ServerSettings& stored = context_.state.serverSettings()->value();
    column->addWidget(textLabel(QStringLiteral("Server URL")));
    url_ = new QLineEdit(stored.baseUrl);
    url_->setObjectName(QStringLiteral("serverUrlField"));
    url_->setPlaceholderText(services::ApiClient::defaultBaseUrl);
    auto* urlRow = new QHBoxLayout();
    urlRow->addWidget(iconLabel(QStringLiteral("dns"), 20, QStringLiteral("muted")));
    urlRow->addWidget(url_, 1);
    column->addLayout(urlRow);
    column->addWidget(textLabel(QStringLiteral("Auth Token")));
    token_ = new QLineEdit(stored.authToken);
    token_->setObjectName(QStringLiteral("authTokenField"));
    token_->setPlaceholderText(QStringLiteral("Bearer token from server"));
    token_->setEchoMode(QLineEdit::Password);
    auto* tokenRow = new QHBoxLayout();
    tokenRow->addWidget(iconLabel(QStringLiteral("vpn_key"), 20, QStringLiteral("muted")));
    tokenRow->addWidget(token_, 1);
    column->addLayout(tokenRow);
    auto* buttons = new QHBoxLayout();
    test_ = new IconButton(QStringLiteral("settings_input_antenna"), QStringLiteral("Test"),
                           QStringLiteral("filled"));
    save_ =
        new IconButton(QStringLiteral("save"), QStringLiteral("Save"), QStringLiteral("outlined"));
    buttons->addWidget(test_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(test_, &QPushButton::clicked, this, &SettingsView::testConnection);
    connect(save_, &QPushButton::clicked, this, &SettingsView::saveConnection);
    // Enter in either field runs the test and not the save, so the typed values are applied to the
    // client without being stored.
    connect(url_, &QLineEdit::returnPressed, this, &SettingsView::testConnection);
    connect(token_, &QLineEdit::returnPressed, this, &SettingsView::testConnection);
    testLine_ = new QWidget();
    auto* line = new QHBoxLayout(testLine_);
    line->setContentsMargins(0, 4, 0, 0);
    testIcon_ = iconLabel(QStringLiteral("check_circle"), 18);
    testText_ = new QLabel();
    testText_->setObjectName(QStringLiteral("testResult"));
    testText_->setWordWrap(true);
    // Lets the user select and copy an error message.
    testText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(testIcon_, 0, Qt::AlignTop);
    line->addWidget(testText_, 1);
    testLine_->hide();
    column->addWidget(testLine_);
    return frame;
}

// Tests the address and token now in the fields and returns at once. The reply fills either
// testSuccess_ or testError_, and _showTestResult() works out the result line from those two.
void SettingsView::testConnection() {
    // The guard is needed even though the button is disabled during a test, since Enter in a field
    // calls this directly.
    if (testing_) return;
    testing_ = true;
    testSuccess_.clear();
    testError_.clear();
    // Both texts are empty at this point, so this hides the result of the previous test.
    _showTestResult();
    test_->setEnabled(false);
    test_->setIcon(QStringLiteral("hourglass_empty"));
    auto* api = context_.state.apiClient();
    // Takes effect at once for every request of the client, saved or not.
    api->configure(url_->text().trimmed(), token_->text().trimmed());
    api->testConnection(this, [this](const services::ApiResult<QJsonObject>& r) {
        if (r.ok()) {
            testSuccess_ =
                QStringLiteral("Connected to %1 v%2")
                    .arg(r.value.value("name").toString(), r.value.value("version").toString());
        } else {
            testError_ = r.error->text();
        }
        // The flag and the button are restored before testFinished is emitted, so a listener can
        // start another test at once.
        testing_ = false;
        test_->setEnabled(true);
        test_->setIcon(QStringLiteral("settings_input_antenna"));
        _showTestResult();
        emit testFinished();
    });
}

// The two strings are the whole state: a success text wins, otherwise an error text is shown, and
// with both empty the line is hidden.
void SettingsView::_showTestResult() {
    const bool ok = !testSuccess_.isEmpty();
    testLine_->setVisible(ok || !testError_.isEmpty());
    testIcon_->setText(ok ? QStringLiteral("check_circle") : QStringLiteral("error"));
    setStyleProp(testIcon_, "tone", ok ? QStringLiteral("success") : QStringLiteral("error"));
    setStyleProp(testText_, "tone", ok ? QStringLiteral("success") : QStringLiteral("error"));
    testText_->setText(ok ? testSuccess_ : testError_);
}

// Stores both fields, trimmed, whether or not they have been tested. The catch keeps the exception
// from leaving a slot, which Qt's signal delivery does not support, and the early return keeps the
// success message from following the failure one.
void SettingsView::saveConnection() {
    try {
        context_.state.serverSettings()->update(url_->text().trimmed(), token_->text().trimmed());
    } catch (const std::exception& e) {
        // The settings holder and the client already carry the new values; only storing failed.
        showSnackBar(
            this,
            QStringLiteral("Could not store the settings: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    showSnackBar(this, QStringLiteral("Connection settings saved"));
}

QWidget* SettingsView::_themeCard() {
    auto* frame = card();
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    column->addWidget(textLabel(QStringLiteral("Theme Family")));
    chipBox_ = new QWidget();
    chipBox_->setObjectName(QStringLiteral("themeChips"));
    new FlowLayout(chipBox_, 8);
    column->addWidget(chipBox_);

    column->addWidget(textLabel(QStringLiteral("Variant")));
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    // The order must follow the numeric values of ThemeVariant, because _refreshTheme() and
    // variantButton() use a button's position in variants_ as its variant's number. In another
    // order the wrong button would be highlighted.
    const struct {
        ThemeVariant variant;
        const char* icon;
        const char* label;
    } options[] = {{ThemeVariant::dark, "brightness_2", "Dark"},
                   {ThemeVariant::light, "wb_sunny", "Light"},
                   {ThemeVariant::highContrast, "brightness_6", "High Contrast"}};
    for (const auto& option : options) {
        auto* button =
            new IconButton(QString::fromLatin1(option.icon), QString::fromLatin1(option.label),
                           QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("variant_") + variantText(option.variant));
        connect(button, &QPushButton::clicked, this,
                [this, v = option.variant] { context_.theme.setVariant(v); });
        variants_ << button;
        segments->addWidget(button);
    }
    segments->addStretch(1);
    column->addLayout(segments);

    scaleLabel_ = textLabel({});
    scaleLabel_->setObjectName(QStringLiteral("scaleLabel"));
    column->addWidget(scaleLabel_);
    scale_ = new FocusSlider(Qt::Horizontal);
    scale_->setObjectName(QStringLiteral("scaleSlider"));
    scale_->setRange(0, 30);
    scale_->setSingleStep(1);
    scale_->setPageStep(1);
    // Set before the signal is connected, so that opening the page does not round the stored
    // scale: 1.23 puts the slider at 15 without writing 1.25 back to the theme.
    scale_->setValue(positionOf(context_.theme.value().uiScale));
    connect(scale_, &QSlider::valueChanged, this,
            [this](int position) { context_.theme.setUiScale(scaleAt(position)); });
    column->addWidget(scale_);

    dyslexia_ = new QCheckBox(QStringLiteral("Dyslexia-Friendly Font"));
    dyslexia_->setObjectName(QStringLiteral("dyslexiaSwitch"));
    dyslexia_->setChecked(context_.theme.value().dyslexiaFont);
    connect(dyslexia_, &QCheckBox::toggled, this,
            [this](bool on) { context_.theme.setDyslexiaFont(on); });
    column->addWidget(dyslexia_);
    auto* fontNote =
        textLabel(QString::fromLatin1(kReadingFontFamily), {}, QStringLiteral("muted"));
    fontNote->setContentsMargins(24, 0, 0, 0);
    column->addWidget(fontNote);
    // Has to come last: it makes the chips, marks the current variant and writes the scale label,
    // all of which the code above leaves blank.
    _refreshTheme();
    return frame;
}

// Copies the theme state into the controls. It runs once from _themeCard() and then after each
// changed signal, including those that these controls set off themselves, so it must avoid sending
// values round again.
void SettingsView::_refreshTheme() {
    const ThemeState& state = context_.theme.value();
    // The chips are made again so that each shows the current choice.
    auto* flow = chipBox_->layout();
    for (ThemeChip* chip : chips_) {
        flow->removeWidget(chip);
        // The change may come from a click on one of these chips, whose signal is still being
        // delivered. Deleting the chip at once would destroy the sender in the middle of its own
        // call.
        chip->deleteLater();
    }
    chips_.clear();
    QWidget* focusedChip = nullptr;
    for (const ThemeFamily& family : themeFamilies()) {
        auto* chip = new ThemeChip(family, family.id == state.familyId, chipBox_);
        connect(chip, &QPushButton::clicked, this,
                [this, id = family.id] { context_.theme.setFamily(id); });
        flow->addWidget(chip);
        chips_ << chip;
        if (chip->selected()) focusedChip = chip;
    }
    // The old chips await deletion and are still children of the box, so focus on one of them is
    // noticed here and handed to the newly selected chip. Without this, keyboard focus would go
    // away with the old chip.
    if (focusedChip && chipBox_->isAncestorOf(QApplication::focusWidget())) focusedChip->setFocus();
    for (int i = 0; i < variants_.size(); ++i) {
        auto* button = static_cast<IconButton*>(variants_[i]);
        button->setKind(static_cast<int>(state.variant) == i ? QStringLiteral("filled")
                                                             : QStringLiteral("outlined"));
    }
    scaleLabel_->setText(QStringLiteral("UI Scale: ") + percent(state.uiScale));
    scale_->setToolTip(percent(state.uiScale));
    // A new position emits valueChanged and so calls setUiScale() again. Comparing positions and
    // not scales leaves a scale of 1.23 alone when the slider already stands at 15.
    if (scale_->value() != positionOf(state.uiScale)) scale_->setValue(positionOf(state.uiScale));
    if (dyslexia_->isChecked() != state.dyslexiaFont) dyslexia_->setChecked(state.dyslexiaFont);
}

QPushButton* SettingsView::variantButton(ThemeVariant variant) const {
    // value() gives nullptr when the number lies outside the list, where indexing would not be
    // valid.
    return variants_.value(static_cast<int>(variant));
}

QWidget* SettingsView::_updatesCard() {
    auto* frame = card();
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    autoUpdate_ = new QCheckBox(QStringLiteral("Check for Updates on Launch"));
    autoUpdate_->setObjectName(QStringLiteral("autoUpdateSwitch"));
    autoUpdate_->setChecked(context_.state.serverSettings()->value().autoUpdateEnabled);
    connect(autoUpdate_, &QCheckBox::toggled, this, [this](bool on) {
        try {
            // The two empty arguments stand for the address and the token, so text typed in those
            // fields but not yet saved is not sent along.
            context_.state.serverSettings()->update(std::nullopt, std::nullopt, on);
        } catch (const std::exception& e) {
            showSnackBar(this, QStringLiteral("Could not store the settings: %1")
                                   .arg(QString::fromUtf8(e.what())));
        }
    });
    column->addWidget(autoUpdate_);
    const QString feed =
        services::UpdateService::feedUrlFromPreferences(context_.state.serverSettings()->file());
    // Shows only the host of the feed, found once when the card is built; checkForUpdates() asks
    // for the address again.
    auto* subtitle = textLabel(QStringLiteral("Checks %1 for new releases").arg(QUrl(feed).host()),
                               {}, QStringLiteral("muted"));
    subtitle->setContentsMargins(24, 0, 0, 0);
    column->addWidget(subtitle);
    checkNow_ = new IconButton(QStringLiteral("refresh"), QStringLiteral("Check for Updates"),
                               QStringLiteral("outlined"));
    connect(checkNow_, &QPushButton::clicked, this, &SettingsView::checkForUpdates);
    column->addWidget(checkNow_);
    updateLine_ = new QWidget();
    auto* line = new QHBoxLayout(updateLine_);
    line->setContentsMargins(0, 4, 0, 0);
    line->addWidget(iconLabel(QStringLiteral("check_circle"), 18, QStringLiteral("success")));
    updateText_ = textLabel({}, {}, QStringLiteral("success"));
    updateText_->setObjectName(QStringLiteral("updateMessage"));
    line->addWidget(updateText_, 1);
    updateLine_->hide();
    column->addWidget(updateLine_);
    return frame;
}

// Runs one check with an UpdateService of its own and hands it two callbacks: the first builds the
// dialog from the release information, the second ends the check, frees the service and reports
// the result. The button stays disabled until that second callback.
void SettingsView::checkForUpdates() {
    if (checking_) return;
    checking_ = true;
    updateMessage_.clear();
    updateLine_->hide();
    checkNow_->setEnabled(false);
    checkNow_->setCaption(QStringLiteral("Checking..."));
    checkNow_->setIcon(QStringLiteral("hourglass_empty"));
    const QString feed =
        services::UpdateService::feedUrlFromPreferences(context_.state.serverSettings()->file());
    auto* service = new services::UpdateService(context_.version, feed, this);
    const QString current = context_.version;
    service->checkAndPrompt(
        this,
        [this, current](const services::UpdateInfo& info) {
            auto* dialog = new QDialog(this);
            dialog->setObjectName(QStringLiteral("updateDialog"));
            // Frees the dialog once it is closed; as a child of the view it would otherwise stay
            // until the view goes.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowTitle(QStringLiteral("Update Available"));
            auto* column = new QVBoxLayout(dialog);
            auto* title = new QHBoxLayout();
            title->addWidget(
                iconLabel(QStringLiteral("system_update"), 24, QStringLiteral("accent")));
            title->addWidget(textLabel(QStringLiteral("Update Available"), QStringLiteral("title")),
                             1);
            column->addLayout(title);
            column->addWidget(textLabel(QStringLiteral("Zephrahold v") + info.latestVersion,
                                        QStringLiteral("title")));
            column->addWidget(
                textLabel(QStringLiteral("Current: v") + current, {}, QStringLiteral("muted")));
            if (!info.releaseNotes.isEmpty()) {
                auto* notes = boxFrame(QStringLiteral("muted"));
                auto* inner = new QVBoxLayout(notes);
                auto* text = textLabel(info.releaseNotes);
                text->setWordWrap(true);
                inner->addWidget(text);
                column->addWidget(notes);
            }
            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            auto* later = new IconButton({}, QStringLiteral("Later"), QStringLiteral("text"));
            auto* download = new IconButton(QStringLiteral("file_download"),
                                            QStringLiteral("Download"), QStringLiteral("filled"));
            buttons->addWidget(later);
            buttons->addWidget(download);
            column->addLayout(buttons);
            connect(later, &QPushButton::clicked, dialog, &QDialog::close);
            // Copied because `info` is a reference that need not outlive this callback, while
            // Download may be clicked much later.
            const QString url = info.downloadUrl;
            connect(download, &QPushButton::clicked, dialog, [dialog, url] {
                // Closing only schedules the deletion, so `url` is still there for the next line.
                // With an empty address the button just closes the dialog.
                dialog->close();
                if (!url.isEmpty()) QDesktopServices::openUrl(QUrl(url));
            });
            // open() makes the dialog window modal and returns at once, so the check can finish
            // while the dialog is on screen.
            dialog->open();
        },
        [self = QPointer<SettingsView>(this), service](bool shown) {
            // The deletion is left to the event loop, since the service may still be running the
            // call that led here.
            service->deleteLater();
            if (!self) return;
            self->checking_ = false;
            self->checkNow_->setEnabled(true);
            self->checkNow_->setCaption(QStringLiteral("Check for Updates"));
            self->checkNow_->setIcon(QStringLiteral("refresh"));
            self->updateMessage_ = shown ? QStringLiteral("Update available!")
                                         : QStringLiteral("You are on the latest version (v%1)")
                                               .arg(self->context_.version);
            self->updateText_->setText(self->updateMessage_);
            self->updateLine_->show();
            emit self->updateCheckFinished();
        });
}

QWidget* SettingsView::_aboutCard() {
    auto* frame = card();
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->addWidget(iconLabel(QStringLiteral("bolt"), 24, QStringLiteral("accent")));
    auto* name = textLabel(QStringLiteral("Zephrahold"), QStringLiteral("title"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    top->addWidget(name, 1);
    column->addLayout(top);
    // This is the same context_.version that checkForUpdates() gives to the UpdateService, so the
    // card shows the version the check starts from.
    column->addWidget(
        textLabel(QStringLiteral("v%1 (build %2)").arg(context_.version).arg(buildNumber), {},
                  QStringLiteral("muted")));
    auto* blurb = textLabel(QStringLiteral("Cross-device idea capture and management system.\nPart "
                                           "of the Orrery app ecosystem."),
                            {}, QStringLiteral("muted"));
    blurb->setWordWrap(true);
    column->addWidget(blurb);
    column->addWidget(textLabel(QStringLiteral("Bundle ID: com.zephraorrery.zephrahold"),
                                QStringLiteral("mono"), QStringLiteral("muted")));
    return frame;
}

}  // namespace zephra::ui
