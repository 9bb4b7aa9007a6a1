/*
 * Drives the real interface through a fixed series of screens and saves a picture of each. start()
 * walks through the server pages and startClient() through the client views, first wide, then
 * compact, then the editor and the capture window. Nothing here blocks: _waitFor() polls a
 * condition and continues in a callback, so the steps are chained as nested lambdas. The process
 * ends with code 0 after the last picture, or 1 after a failed save or a timeout.
 */
#include "app/desktop_screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/desktop_main_window.h"
#include "app/desktop_mode_selector.h"
#include "app/desktop_server_control.h"
#include "app/desktop_tool_manager.h"
#include "ui/app_shell.h"
#include "ui/views/dev_log_page.h"
#include "ui/views/draft_commands.h"
#include "ui/views/draft_list.h"
#include "ui/views/drafts_view.h"
#include "ui/views/jobs_view.h"
#include "ui/views/quick_capture_window.h"

namespace zephra::desktop {

ScreenshotTour::ScreenshotTour(MainWindow& window, DesktopContext& context, QString directory,
                               QString themeName)
    : QObject(&window),
      window_(window),
      context_(context),
      directory_(std::move(directory)),
      themeName_(std::move(themeName)) {}

// Without a widget the main window is pictured. Screen "dev-log" with a theme named "dark" gives
// dev-log-dark.png.
void ScreenshotTour::_save(const QString& screen, QWidget* widget) {
    QDir().mkpath(directory_);
    const QString path = QDir(directory_).filePath(screen + "-" + themeName_ + ".png");
    if (!(widget ? widget : static_cast<QWidget*>(&window_))->grab().save(path)) {
        _fail("saving " + path);
    }
    std::printf("[screenshot] %s\n", qPrintable(path));
    // Output to a pipe is usually buffered, so the flush lets a reading process see each path at
    // once.
    std::fflush(stdout);
}

// exit() asks the event loop to end and returns, so the caller's code after this call still runs.
void ScreenshotTour::_fail(const QString& what) {
    std::fprintf(stderr, "[screenshot] failed: %s\n", qPrintable(what));
    QCoreApplication::exit(1);
}

// Returns at once; both callbacks run later from the event loop, so they must capture by value and
// not refer to the caller's locals. The condition is first tested after 100 ms, so `then` runs no
// sooner than about 500 ms after the call.
void ScreenshotTour::_waitFor(const QString& what, std::function<bool()> ready,
                              std::function<void()> then) {
    auto* timer = new QTimer(this);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(timer, &QTimer::timeout, this, [=, this] {
        // The condition is tested before the time limit, so one that comes true at a late tick
        // still counts as success.
        if (ready()) {
            timer->deleteLater();
            // A moment for the last layout and paint before the picture.
            QTimer::singleShot(400, this, then);
        } else if (clock->elapsed() > 60000) {
            timer->deleteLater();
            _fail("waiting for " + what);
        }
    });
    timer->start(100);
}

void ScreenshotTour::start() {
    _waitFor(
        "the mode selector", [this] { return window_.root()->ready(); },
        [this] {
            _save(QStringLiteral("mode-selector"));
            window_.root()->modeSelector()->setMode(QStringLiteral("server"));
            // Looks the page up anew at each call, because it may not exist yet just after the
            // mode change. The condition below treats a null result as not ready.
            auto server = [this] { return window_.findChild<ServerControlPage*>(); };
            _waitFor(
                "the server", [server] { return server() && server()->running(); },
                [this, server] {
                    _save(QStringLiteral("server-control"));
                    server()->_showPairingPin();
                    _waitFor(
                        "the pairing dialog",
                        [server] {
                            // The dialog can be there before its PIN, so the picture waits for
                            // both.
                            return server()->pairingDialog() &&
                                   !server()->pairingDialog()->pin().isEmpty();
                        },
                        [this, server] {
                            _save(QStringLiteral("pairing-pin"), server()->pairingDialog());
                            // Closed without pressing "Cancel", so cancelled() is not emitted.
                            server()->pairingDialog()->close();
                            _serverTools(server);
                        });
                });
        });
}

void ScreenshotTour::_serverTools(std::function<ServerControlPage*()> server) {
    server()->openToolManager();
    auto tools = [this] { return window_.findChild<ToolManagerPage*>(); };
    _waitFor(
        "the tool manager", [tools] { return tools() && !tools()->loading(); },
        [this, server] {
            _save(QStringLiteral("tool-manager"));
            // Takes the tool manager off the stack before the log is opened from the server page.
            window_.pages()->pop();
            server()->openDevLog();
            _waitFor(
                "the developer log", [this] { return window_.findChild<ui::DevLogPage*>(); },
                [this] {
                    _save(QStringLiteral("dev-log"));
                    QCoreApplication::exit(0);
                });
        });
}

void ScreenshotTour::startClient() {
    _waitFor(
        "the mode selector", [this] { return window_.root()->ready(); },
        [this] {
            window_.resize(1280, 860);
            window_.root()->modeSelector()->setMode(QStringLiteral("client"));
            _waitFor(
                "the client shell", [this] { return window_.findChild<ui::AppShell*>(); },
                [this] { _clientStep(0); });
        });
}

// Steps 0-4: the views in the wide layout; 5-9: the same in the compact layout.
void ScreenshotTour::_clientStep(int step) {
    // Reached after the last compact view, so the window has to be widened again.
    if (step == 10) {
        // The editor of the first draft, wide.
        window_.resize(1280, 860);
        auto* shell = window_.findChild<ui::AppShell*>();
        shell->select(ui::ShellView::drafts);
        _waitFor(
            "the drafts",
            [shell] {
                auto* drafts = qobject_cast<ui::DraftsView*>(shell->currentView());
                // Opening the first draft needs at least one row. With an empty list this stays
                // false, and the tour fails after 60 seconds.
                return drafts && !drafts->loading() && drafts->model()->rowCount() > 0;
            },
            [this, shell] {
                auto* drafts = qobject_cast<ui::DraftsView*>(shell->currentView());
                const QJsonObject draft = drafts->model()->draftAt(0);
                // The editor goes onto the main window's page stack, so the save below needs no
                // widget, while the capture window is a window of its own and is passed to
                // _save().
                window_.pages()->push(new ui::DraftEditorPage(drafts->clientContext(), draft));
                QTimer::singleShot(600, this, [this, drafts] {
                    _save(QStringLiteral("client-editor-wide"));
                    // The quick-capture window, on its own.
                    auto* capture = new ui::QuickCaptureWindow(drafts->clientContext(), &window_);
                    capture->setAttribute(Qt::WA_DeleteOnClose);
                    capture->show();
                    QTimer::singleShot(600, this, [this, capture] {
                        _save(QStringLiteral("quick-capture"), capture);
                        QCoreApplication::exit(0);
                    });
                });
            });
        return;
    }
    // The order must match the view numbers that select() takes, since one index picks both the
    // view and the file name. Being static, the array can be used by the delayed lambdas without a
    // capture.
    static const char* names[] = {"dashboard", "drafts", "capture", "jobs", "settings"};
    auto* shell = window_.findChild<ui::AppShell*>();
    const bool compact = step >= 5;
    // Step 7 gives compact = true and 7 % 5 = 2, so the capture view is saved as
    // client-capture-compact plus the theme name.
    const int index = step % 5;
    // Resized once; steps 6 to 9 keep the narrow window.
    if (step == 5) window_.resize(600, 860);
    // The compact bar's "Sync" is the jobs view under the sync state.
    if (compact && index == static_cast<int>(ui::ShellView::jobs)) {
        shell->openSync();
    } else {
        shell->select(index);
    }
    // Drafts and jobs load their data after they appear, so they are ready when loading ends; for
    // the other views it is enough that they exist.
    auto ready = [shell, index] {
        if (auto* drafts = qobject_cast<ui::DraftsView*>(shell->currentView())) {
            return !drafts->loading();
        }
        if (auto* jobs = qobject_cast<ui::JobsView*>(shell->currentView())) return !jobs->loading();
        return shell->currentView() != nullptr && index >= 0;
    };
    _waitFor(names[index], ready, [this, shell, step, compact, index] {
        if (!compact) {
            // The cast gives null for other views, so the first row is tapped just in the wide
            // drafts and jobs steps. The 600 ms below give the result time to be drawn.
            if (auto* drafts = qobject_cast<ui::DraftsView*>(shell->currentView())) {
                drafts->tapRow(0);
            }
            if (auto* jobs = qobject_cast<ui::JobsView*>(shell->currentView())) jobs->tapRow(0);
        }
        QTimer::singleShot(600, this, [this, step, compact, index] {
            _save(QStringLiteral("client-%1-%2")
                      .arg(QString::fromLatin1(names[index]),
                           compact ? QStringLiteral("compact") : QStringLiteral("wide")));
            // Called from a timer after the earlier call has returned, so the steps do not pile up
            // on the stack.
            _clientStep(step + 1);
        });
    });
}

}  // namespace zephra::desktop
