// The screenshot tour of the real program (--screenshots DIR): the mode selector, the server
// control screen with its server running, the tool manager and the developer log, each saved as
// "{screen}-{theme}.png"; then the program ends (exit code 1 when a step did not come).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace zephra::desktop {

class DesktopContext;
class MainWindow;

class ScreenshotTour : public QObject {
    Q_OBJECT
  public:
    ScreenshotTour(MainWindow& window, DesktopContext& context, QString directory,
                   QString themeName);
    void start();

  private:
    void _save(const QString& screen);
    // Calls `then` once `ready` holds (checked every 100 ms), or fails the tour after 60 s.
    void _waitFor(const QString& what, std::function<bool()> ready, std::function<void()> then);
    void _fail(const QString& what);

    MainWindow& window_;
    DesktopContext& context_;
    QString directory_;
    QString themeName_;
};

}  // namespace zephra::desktop
