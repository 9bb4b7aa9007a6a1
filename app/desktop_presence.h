// DesktopPresence: the app beyond its window. The tray icon (Quick capture, Open, Pause sync,
// Quit), closing the window into the tray when the user chose so, the quick-capture window, the
// channel through which `zephrahold --capture` reaches an app that is already running, and a
// notification when a job this app saw start ends.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>
#include <memory>

#include "ui/views/client_view.h"
#include "ui/views/quick_capture_window.h"

class QLocalServer;

namespace zephra::services {
class JobNotifier;
}

namespace zephra::desktop {

class DesktopPresence : public QObject {
    Q_OBJECT
  public:
    // Preferences keys: keep the app in the tray when its window closes (off by default), and
    // notify when a job ends (on by default).
    static inline const QString keepInTrayKey = QStringLiteral("desktop/keepInTray");
    static inline const QString notifyJobsKey = QStringLiteral("desktop/notifyJobs");

    // The local socket name of this user's running app.
    static QString channelName();
    // Hands `message` ("capture", "open") to a running app; false when none answers in time.
    static bool askRunningApp(const QByteArray& message, int timeoutMs = 3000);

    // `window` may be null (the quick capture of a cold `--capture`).
    DesktopPresence(QWidget* window, ui::ClientContext& context, QSettings& settings,
                    QObject* parent = nullptr);
    ~DesktopPresence() override;

    // Starts answering `--capture` from other processes; false when another app already does.
    bool listen();
    void showQuickCapture();
    void openWindow();
    void setSyncPaused(bool paused);
    bool syncPaused() const { return paused_; }

    ui::QuickCaptureWindow* quickCapture() const { return capture_; }
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_.get(); }
    services::JobNotifier* notifier() const { return notifier_; }
    bool keepInTray() const;

  signals:
    void quitRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    ui::ClientContext& context_;
    QSettings& settings_;
    std::unique_ptr<QMenu> menu_;
    QAction* pause_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QLocalServer* channel_ = nullptr;
    QPointer<ui::QuickCaptureWindow> capture_;
    services::JobNotifier* notifier_ = nullptr;
    bool paused_ = false;
};

}  // namespace zephra::desktop
