// The screenshot tour of the real program (--screenshots DIR): the mode selector, the server
// control screen with its server running, the pairing dialog, the tool manager and the developer
// log, each saved as "{screen}-{theme}.png"; with --mode client, the client views instead (the
// compact layout's jobs as its "Sync" shows them) and the draft editor. Then the program ends
// (exit code 1 when a step did not come).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace zephra::desktop {

class DesktopContext;
class MainWindow;
class ServerControlPage;

class ScreenshotTour : public QObject {
    Q_OBJECT
  public:
    ScreenshotTour(MainWindow& window, DesktopContext& context, QString directory,
                   QString themeName);
    void start();
    // Client mode instead: each of the five views in the wide layout (drafts and jobs with their
    // first row opened) and in the compact one, as "client-{view}-{wide|compact}-{theme}.png".
    void startClient();

  private:
    void _save(const QString& screen, QWidget* widget = nullptr);
    // Calls `then` once `ready` holds (checked every 100 ms), or fails the tour after 60 s.
    void _waitFor(const QString& what, std::function<bool()> ready, std::function<void()> then);
    void _fail(const QString& what);
    void _clientStep(int step);
    void _serverTools(std::function<ServerControlPage*()> server);

    MainWindow& window_;
    DesktopContext& context_;
    QString directory_;
    QString themeName_;
};

}  // namespace zephra::desktop
