// zephrahold: the desktop app. Prepares the platform services, resolves the documents directory,
// opens the one window and starts the interface at the loading screen and the mode selector.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/desktop_context.h"
#include "app/desktop_main_window.h"
#include "app/desktop_mode_selector.h"
#include "app/desktop_presence.h"
#include "app/desktop_resolved_paths.h"
#include "app/desktop_screenshot_tour.h"
#include "app/desktop_startup_trace.h"
#include "core/paths.h"
#include "core/version.h"
#include "services/client_state.h"
#include "services/local_store.h"
#include "services/server_settings.h"
#include "services/sync_engine.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme_state.h"

using namespace zephra;
using namespace zephra::desktop;

namespace {

// "family" or "family:variant" for this run (not stored).
bool applyThemeOption(ui::ThemeNotifier& theme, const QString& text) {
    // Both parts are checked before setState(), so a false result means the theme is unchanged.
    // Without ":VARIANT" the variant already loaded stays. An empty text gives one empty part,
    // which is looked up like any other id.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (!ui::themeById(parts.value(0))) return false;
    ui::ThemeState next = theme.value();
    next.familyId = parts.value(0);
    if (parts.size() > 1) {
        auto variant = ui::variantFromText(parts.value(1));
        if (!variant) return false;
        next.variant = *variant;
    }
    theme.setState(next);
    return true;
}

// The preferences file is readable by its owner only.
void saveTheme(const ui::ThemeNotifier& theme, QSettings& settings) {
    theme.saveTo(settings);
    // QSettings would otherwise write later, from the event loop; the file has to be on disk
    // before its permissions are set.
    settings.sync();
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The command line, one row an option: name, help text and, for options that take one, the
// value's name.
struct OptionRow {
    const char* name;
    const char* help;
    const char* value;
};
// main looks options up by these names as literals, so a renamed row needs the same change there.
// --help has no row because addHelpOption() brings it.
constexpr OptionRow kOptions[] = {
    {"version", "Show the version.", nullptr},
    {"app-dir", "Server mode: application directory (also ZEPHRAHOLD_APP_DIR).", "DIR"},
    {"port", "Server mode: listening port for this run (0 picks a free one).", "N"},
    {"bind", "Server mode: address to listen on for this run.", "ADDR"},
    {"data-dir", "Server mode: data directory for this run.", "DIR"},
    {"theme", "Theme for this run: FAMILY or FAMILY:VARIANT (dark, light, highContrast).", "THEME"},
    {"mode", "Choose a mode at once (\"server\" or \"client\") instead of waiting for a click.",
     "MODE"},
    {"screenshots", "Save screenshots of the main screens into DIR, then quit.", "DIR"},
    {"trace-startup", "Print start-up milestones with their times.", nullptr},
    {"capture",
     "Open the quick-capture window (of the running app, or on its own), then end when it closes.",
     nullptr},
};

}  // namespace

// --help and --version answer without a display: they need no window system.
bool infoOnly(int argc, char** argv) {
    // Runs before any Qt application object exists, hence the raw arguments and the exact
    // comparison. Index 0 is the program itself.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version")
            return true;
    }
    return false;
}

// Returns the event loop's code, except 0 for --version or a capture request passed on to a
// running app, 1 when the documents directory cannot be resolved, and 2 for a bad --port or
// --theme value.
int main(int argc, char** argv) {
    // Just one of the two application objects is made. Both pointers are declared ahead of the
    // services and windows below, so the application object is destroyed after them.
    std::unique_ptr<QCoreApplication> infoApp;
    if (infoOnly(argc, argv)) infoApp = std::make_unique<QCoreApplication>(argc, argv);
    // The web view needs shared GL contexts, set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    std::unique_ptr<QApplication> guiApp;
    if (!infoApp) guiApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zephrahold"));
    QApplication::setOrganizationName(QStringLiteral("Zephrahold"));
    const QString version =
        QString::fromUtf8(appVersion.data(), static_cast<int>(appVersion.size()));
    QApplication::setApplicationVersion(version);
    QApplication::setDesktopFileName(QStringLiteral("zephrahold"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Zephrahold desktop app: run the server on this machine or connect to one"));
    parser.addHelpOption();
    // A null value name makes a plain switch; otherwise the option expects an argument.
    for (const OptionRow& row : kOptions) {
        parser.addOption(
            row.value ? QCommandLineOption(QLatin1String(row.name), QLatin1String(row.help),
                                           QLatin1String(row.value))
                      : QCommandLineOption(QLatin1String(row.name), QLatin1String(row.help)));
    }
    // Ends the process by itself for --help and for options it does not know. --version is an
    // ordinary row, answered below before the steps that need a window system.
    parser.process(*QCoreApplication::instance());
    if (parser.isSet(QStringLiteral("trace-startup"))) enableStartupTrace();
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("Zephrahold v%s\n", qPrintable(version));
        return 0;
    }

    StartupOptions options;
    // The option wins over the environment variable.
    options.appDir = parser.isSet(QStringLiteral("app-dir"))
                         ? parser.value(QStringLiteral("app-dir")).toStdString()
                         : envOr("ZEPHRAHOLD_APP_DIR");
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const int value = parser.value(QStringLiteral("port")).toInt(&ok);
        // Both checks are needed: "80a" fails to parse, while "70000" parses but lies beyond the
        // last port. 0 passes, as the help text promises.
        if (!ok || value < 0 || value > 65535) {
            std::fprintf(stderr, "--port: not a port number: %s\n",
                         qPrintable(parser.value(QStringLiteral("port"))));
            return 2;
        }
        options.port = value;
    }
    if (parser.isSet(QStringLiteral("bind")))
        options.bind = parser.value(QStringLiteral("bind")).toStdString();
    if (parser.isSet(QStringLiteral("data-dir")))
        options.dataDir = parser.value(QStringLiteral("data-dir")).toStdString();

    try {
        // Filled before the window is made, since the first start-up step handed to it reads
        // documentsPath from this holder.
        ResolvedPathsHolder::set({resolveDocumentsDirectory()});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[Zephrahold] Cannot resolve the documents directory: %s\n", e.what());
        return 1;
    }

    ui::loadThemeFonts();
    // Built without arguments, QSettings takes its location from the organisation and application
    // names, so those have to be set first.
    QSettings settings;
    ui::ThemeNotifier theme;
    theme.loadFrom(settings);
    if (parser.isSet(QStringLiteral("theme")) &&
        !applyThemeOption(theme, parser.value(QStringLiteral("theme")))) {
        std::fprintf(stderr, "--theme: unknown theme: %s\n",
                     qPrintable(parser.value(QStringLiteral("theme"))));
        return 2;
    }
    // Connected after loadFrom() and the --theme option, so neither of them triggers a save; that
    // keeps the option from being stored as soon as it is applied.
    QObject::connect(&theme, &ui::ThemeNotifier::changed, &theme,
                     [&] { saveTheme(theme, settings); });

    // The client services live for the whole run, in both modes.
    services::ClientState clientState({});
    ui::ClientContext clientContext{clientState, theme, version};
    if (parser.isSet(QStringLiteral("capture"))) {
        // A running app opens its own window (at once: it is already warm); otherwise this
        // process shows the window alone and ends when it closes.
        if (DesktopPresence::askRunningApp("capture")) return 0;
        traceStartup("quick capture: cold start");
        // This path has no main window and no RootInit, so the services are started here. A
        // failure is reported and the capture window still opens.
        try {
            (void)clientState.start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[Zephrahold] %s\n", e.what());
        }
        DesktopPresence presence(nullptr, clientContext, settings);
        presence.showQuickCapture();
        // Quitting on the last closed window is not switched off on this path, so closing the
        // capture window ends the loop.
        return QApplication::exec();
    }
    // The context keeps a reference to theme and a bare pointer to clientState, so both are
    // declared before it and outlive it.
    DesktopContext context(theme, options);
    context.setClientState(&clientState);
    // These steps are handed to the window, not run at this point. They capture main's locals by
    // reference, which works because those live until exec() has returned.
    RootInit init{
        [&] {
            const ResolvedPaths& paths = ResolvedPathsHolder::read();
            clientState.localStore()->init(paths.documentsPath);
            clientState.serverSettings()->load();
        },
        [&] { clientState.syncEngine()->start(); },
    };
    MainWindow window(context, init);
    window.show();
    window.activateWindow();
    DesktopPresence presence(&window, clientContext, settings);
    if (!parser.isSet(QStringLiteral("screenshots"))) presence.listen();
    // With the window kept in the tray, closing it (or the quick-capture window) does not end
    // the app; "Quit" does.
    QApplication::setQuitOnLastWindowClosed(!presence.keepInTray());
    QObject::connect(&presence, &DesktopPresence::quitRequested, &window,
                     [] { QApplication::quit(); });

    // Empty when the option is absent; the selector then waits for a click.
    const QString mode = parser.value(QStringLiteral("mode"));
    QObject::connect(window.root(), &ZephraholdApp::becameReady, &window, [&] {
        // Waits for the next pass of the event loop, so that the other slots of becameReady are
        // done first. repaint() then draws at once instead of queuing a paint, which puts the
        // trace line after the drawing, and --mode acts on a selector already drawn.
        QTimer::singleShot(0, &window, [&] {
            window.repaint();
            traceStartup("mode selector drawn");
            // With --screenshots the mode picks the tour further down instead.
            if (!mode.isEmpty() && !parser.isSet(QStringLiteral("screenshots"))) {
                window.root()->modeSelector()->setMode(mode);
            }
        });
    });
    if (parser.isSet(QStringLiteral("screenshots"))) {
        const ui::ThemeState& state = theme.value();
        // The last argument joins family and variant as they are after --theme, so runs with
        // different themes get different labels.
        auto* tour =
            new ScreenshotTour(window, context, parser.value(QStringLiteral("screenshots")),
                               state.familyId + "-" + ui::variantText(state.variant));
        // Without --mode, or with any value other than "client", the tour takes its start() path.
        if (mode == QStringLiteral("client")) {
            tour->startClient();
        } else {
            tour->start();
        }
    }
    return QApplication::exec();
}
