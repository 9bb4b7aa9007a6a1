/*
 * Keeps the app reachable through a tray icon, a quick-capture window and a local socket. A second
 * process calls askRunningApp(), which sends one line to the socket opened by listen(); the
 * running app acts on the line and answers "ok". Tray actions and socket messages end in the same
 * methods, showQuickCapture() and openWindow(). The event filter on the main window turns a close
 * into a hide when the preference and the tray allow it.
 */
#include "app/desktop_presence.h"

#include <unistd.h>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>

#include "app/desktop_startup_trace.h"
#include "services/job_notifier.h"
#include "services/sync_engine.h"
#include "ui/views/quick_capture_window.h"

namespace zephra::desktop {

QString DesktopPresence::channelName() {
    return QStringLiteral("zephrahold-%1").arg(getuid());
}

// Blocks without needing a running event loop. The timeout applies to each of the three waits
// separately, so with 3000 ms the call can take about 9 seconds before it returns false.
bool DesktopPresence::askRunningApp(const QByteArray& message, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(channelName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The app answers "ok" once it has acted, so the caller can end.
    return socket.waitForReadyRead(timeoutMs) && socket.readLine().trimmed() == "ok";
}

DesktopPresence::DesktopPresence(QWidget* window, ui::ClientContext& context, QSettings& settings,
                                 QObject* parent)
    : QObject(parent), window_(window), context_(context), settings_(settings) {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("trayMenu"));
    connect(menu_->addAction(QStringLiteral("Quick capture")), &QAction::triggered, this,
            &DesktopPresence::showQuickCapture);
    connect(menu_->addAction(QStringLiteral("Open")), &QAction::triggered, this,
            &DesktopPresence::openWindow);
    pause_ = menu_->addAction(QStringLiteral("Pause sync"));
    pause_->setCheckable(true);
    connect(pause_, &QAction::toggled, this, &DesktopPresence::setSyncPaused);
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Quit")), &QAction::triggered, this,
            &DesktopPresence::quitRequested);
    tray_ = new QSystemTrayIcon(
        QIcon::fromTheme(QStringLiteral("zephrahold"), QApplication::windowIcon()), this);
    tray_->setToolTip(QStringLiteral("Zephrahold"));
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) openWindow();
            });
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
    if (window_) window_->installEventFilter(this);
    notifier_ = new services::JobNotifier(context_.state, this);
    notifier_->setEnabledCheck([this] { return settings_.value(notifyJobsKey, true).toBool(); });
}

DesktopPresence::~DesktopPresence() {
    // The capture window is created without a parent, so it is deleted here. The QPointer is null
    // if the window has already gone, and deleting null does nothing.
    delete capture_;
}

bool DesktopPresence::keepInTray() const {
    return settings_.value(keepInTrayKey, false).toBool();
}

bool DesktopPresence::listen() {
    channel_ = new QLocalServer(this);
    // Limits the socket to the current user; it has to be set before listen() to take effect.
    channel_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!channel_->listen(channelName())) {
        // A name left by an app that ended without closing it: take it over when nobody answers.
        QLocalSocket probe;
        probe.connectToServer(channelName());
        if (probe.waitForConnected(200)) return false;
        QLocalServer::removeServer(channelName());
        if (!channel_->listen(channelName())) return false;
    }
    connect(channel_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = channel_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // Data may arrive in pieces, so an incomplete line stays in the buffer until its
                // newline comes. Several lines in one arrival are each handled and answered.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    if (line == "capture") showQuickCapture();
                    if (line == "open") openWindow();
                    socket->write("ok\n");
                }
            });
        }
    });
    return true;
}

void DesktopPresence::showQuickCapture() {
    if (!capture_) capture_ = new ui::QuickCaptureWindow(context_);
    // A window that is already visible is not reset, so text being typed survives a second capture
    // request.
    if (!capture_->isVisible()) capture_->reset();
    capture_->show();
    capture_->raise();
    capture_->activateWindow();
    capture_->titleField()->setFocus();
    traceStartup("quick capture window ready");
}

void DesktopPresence::openWindow() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void DesktopPresence::setSyncPaused(bool paused) {
    paused_ = paused;
    // setChecked() emits toggled, which enters this method again. The comparison ends that after
    // one nested call, since the check mark then matches.
    if (pause_->isChecked() != paused) pause_->setChecked(paused);
    if (paused) {
        context_.state.syncEngine()->stop();
    } else {
        context_.state.syncEngine()->start();
    }
}

bool DesktopPresence::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window keeps the app in the tray when the user chose so and a tray is there.
    if (watched == window_ && event->type() == QEvent::Close && keepInTray() &&
        tray_->isVisible()) {
        // The window must not see this event, or it would close: true stops the event here, and
        // ignore() marks the close as refused. Without a visible tray icon the user would have no
        // icon to bring the hidden window back, hence the isVisible() test.
        event->ignore();
        window_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zephra::desktop
