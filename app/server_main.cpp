// zephrahold-server: the headless server. Runs the start-up sequence on one event loop, prints
// the console lines, and stops gracefully on SIGINT/SIGTERM.
#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "backup/backup_commands.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/version.h"
#include "server/startup_sequence.h"

namespace asio = boost::asio;

// The archive commands return before an event loop exists. A normal run queues the start-up
// sequence, arms the signal wait, and then does all its work inside io.run().
int main(int argc, char** argv) {
    CLI::App app{"Zephrahold server: ideas, media jobs, sync and users over HTTP/JSON"};
    // The environment gives the starting value, which --app-dir overwrites when it is present.
    std::string appDir = zephra::envOr("ZEPHRAHOLD_APP_DIR");
    // Left empty when the option is absent, which keeps "not given" distinct from an explicit port
    // 0.
    std::optional<int> port;
    std::optional<std::string> bind;
    std::optional<std::string> dataDir;
    app.add_option("--app-dir", appDir,
                   "Application directory (config, models, tools, logs; data unless data_dir is "
                   "set). Also ZEPHRAHOLD_APP_DIR.");
    app.add_option("--port", port, "Listening port for this run (0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", bind, "Address to listen on for this run");
    app.add_option("--data-dir", dataDir, "Data directory for this run");
    std::string backupFile, verifyFile, restoreFile;
    app.add_option("--backup", backupFile,
                   "Write a backup of the installation (configuration, ideas, media, databases) "
                   "to FILE (.tar.zst, or .tar.gz) and exit; the server may be running")
        ->type_name("FILE");
    app.add_option("--verify", verifyFile, "Check a backup archive against its manifest and exit")
        ->type_name("FILE");
    app.add_option("--restore", restoreFile,
                   "Restore a backup archive into the empty folder given by --app-dir and exit")
        ->type_name("FILE");
    app.set_version_flag("--version",
                         std::string("Zephrahold v") + std::string(zephra::appVersion));
    // The macro returns from main on a parse error and also after --help or --version, so nothing
    // below runs in those cases.
    CLI11_PARSE(app, argc, argv);

    const zephra::backup::CommandOutput output{[](const std::string& s) { zephra::consoleLine(s); },
                                               [](const std::string& s) { zephra::errorLine(s); }};
    // The order decides when several are given: verify wins over restore, and restore over backup.
    if (!verifyFile.empty()) return zephra::backup::runVerifyCommand(verifyFile, output);
    if (!restoreFile.empty()) {
        // Restoring requires a named folder, whereas the backup below falls back to the default
        // application directory.
        if (appDir.empty()) {
            zephra::errorLine("Restore failed: name the folder to restore into with --app-dir");
            return 1;
        }
        return zephra::backup::runRestoreCommand(restoreFile, appDir, output);
    }
    if (!backupFile.empty())
        return zephra::backup::runBackupCommand(
            appDir.empty() ? zephra::defaultAppDir() : std::filesystem::path(appDir), dataDir,
            backupFile, output);

    asio::io_context io(1);
    zephra::StartupOptions options{appDir, port, bind, dataDir};
    zephra::StartupCallbacks callbacks{
        [](const std::string& s) { zephra::consoleLine(s); },
        [](const std::string& s) { zephra::consoleLine(s); },
        [](const std::string& s) { zephra::errorLine(s); },
    };
    zephra::RunningServer running;
    int exitCode = 0;

    // Only queues the coroutine; it starts running once io.run() is entered.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await zephra::runStartupSequence(io, options, callbacks, running);
            // A failed start is reported through this string. A server that was already created is
            // stopped first, and io.stop() is then needed because the pending signal wait would
            // keep io.run() from returning.
            if (!running.failure.empty()) {
                exitCode = 1;
                if (running.server) co_await running.server->stop();
                io.stop();
            }
        },
        asio::detached);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        // An error means the wait itself ended, for example by cancellation, and no signal
        // arrived.
        if (ec) return;
        // The signal handler is a plain function that cannot await, so the graceful stop gets its
        // own coroutine.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // The pointer is still null when a signal arrives before start-up has created the
                // server; the loop is then just stopped.
                if (running.server) co_await running.server->stop();
                io.stop();
            },
            asio::detached);
    });

    io.run();
    // Stays 0 after a stop by signal and is 1 when start-up reported a failure.
    return exitCode;
}
