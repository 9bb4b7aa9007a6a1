/*
 * Shows a loading page, runs the supplied initialisation once the widget is first shown, and then
 * puts the mode selector in its place. Control passes through zero-delay timers from showEvent()
 * to _init() and on to the sync engine, so the interface can draw between the steps.
 */
#include "app/desktop_root.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desktop_mode_selector.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

ZephraholdApp::ZephraholdApp(DesktopContext& context, RootInit init, QWidget* parent)
    : QWidget(parent), context_(context), init_(std::move(init)) {
    setObjectName(QStringLiteral("home"));
    home_ = new QStackedLayout(this);
    auto* loading = ui::pageWidget();
    loading->setObjectName(QStringLiteral("loading"));
    auto* column = new QVBoxLayout(loading);
    column->addStretch(1);
    column->addWidget(ui::iconLabel(QStringLiteral("bolt"), 48, QStringLiteral("muted")), 0,
                      Qt::AlignHCenter);
    column->addWidget(new ui::Spinner(36), 0, Qt::AlignHCenter);
    auto* text = ui::textLabel(QStringLiteral("Loading..."), {}, QStringLiteral("muted"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    home_->addWidget(loading);
    // Applied once by hand, as the signal connected below reports only later changes.
    _applyScale();
    connect(&context_.theme(), &ui::ThemeNotifier::changed, this, &ZephraholdApp::_applyScale);
}

void ZephraholdApp::_applyScale() {
    setStyleSheet(ui::typographySheet(context_.theme().value().uiScale));
}

void ZephraholdApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag lets only the first showing start the
    // initialisation.
    if (initStarted_) return;
    initStarted_ = true;
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, &ZephraholdApp::_init);
}

void ZephraholdApp::_init() {
    bool failed = false;
    try {
        if (init_.initStores) init_.initStores();
    } catch (const std::exception& e) {
        // A failure does not end the program: its text goes to the selector, and ready_ still
        // becomes true.
        failed = true;
        qDebug().noquote() << QStringLiteral("[Zephrahold] Init failed: %1").arg(e.what());
        initError_ = QString::fromUtf8(e.what());
    }
    ready_ = true;
    selector_ = new ModeSelectorPage(context_, initError_);
    home_->addWidget(selector_);
    home_->setCurrentWidget(selector_);
    // Emitted after ready_ and selector_ are set, so receivers can use modeSelector() at once.
    emit becameReady();
    // The engine is not started when the stores failed to initialise.
    if (failed || !init_.startSyncEngine) return;
    // Queued behind this step, so the selector's first frame is drawn before the engine runs.
    QTimer::singleShot(
        0, this, [this] {
            // Caught here because an exception must not escape into Qt's event loop.
            try {
                init_.startSyncEngine();
            } catch (const std::exception& e) {
                qDebug().noquote()
                    << QStringLiteral("[Zephrahold] Sync engine start failed: %1").arg(e.what());
            }
        });
}

}  // namespace zephra::desktop
