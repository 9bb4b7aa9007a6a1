/*
 * Builds the parts of a running server one after another into the caller's RunningServer,
 * reporting each stage through optional callbacks. The order matters: the application directory
 * feeds the configuration and the resolver, and the server is built from both. An exception from
 * any step ends the sequence and is turned into a failure text, so the caller must look at that
 * text to tell success from failure.
 */
#include "server/startup_sequence.h"

#include <fmt/format.h>
#include <boost/core/demangle.hpp>

#include <typeinfo>

#include "core/paths.h"
#include "net/local_ip.h"
#include "sync/sync_ledger.h"

namespace zephra {

// The options, callbacks and result are held by reference across the wait for the server's start,
// so the caller must keep them alive until the coroutine ends.
boost::asio::awaitable<void> runStartupSequence(boost::asio::io_context& io,
                                                const StartupOptions& options,
                                                const StartupCallbacks& cb, RunningServer& out) {
    auto status = [&](const std::string& s) {
        if (cb.status) cb.status(s);
    };
    auto log = [&](const std::string& s) {
        if (cb.log) cb.log(s);
    };
    status("Preparing directories...");
    try {
        out.appDir = options.appDir.empty() ? defaultAppDir() : options.appDir;
        std::filesystem::create_directories(out.appDir);
        log("App directory: " + out.appDir.string());

        out.logsDir = out.appDir / "logs";
        out.bundleDir = bundleDirFor(executablePath());
        log("Bundle directory: " + out.bundleDir.string());

        status("Loading config...");
        out.config = std::make_unique<AppConfig>(out.appDir);
        std::error_code ec;
        // Tested before load(), because a file created by then would hide a first start. If the
        // test itself fails, exists returns false and the run counts as a first start.
        out.firstStart = !std::filesystem::exists(out.appDir / AppConfig::kFileName, ec);
        out.config->load();
        // Applied after load(), so the loaded values can't replace them, and before the server is
        // given the configuration.
        if (options.port) out.config->overridePort(*options.port);
        if (options.bind) out.config->overrideBind(*options.bind);
        if (options.dataDir) out.config->overrideDataDir(*options.dataDir);
        log(fmt::format("Config loaded (port: {})", out.config->port()));

        status("Resolving tools...");
        out.resolver = std::make_unique<ToolResolver>(out.appDir);

        // The server is given objects that out owns. RunningServer declares it after them, so it
        // is destroyed first.
        out.server = std::make_unique<ZephraServer>(io, *out.config, *out.resolver, out.appDir,
                                                    out.bundleDir);
        status("Starting server...");
        co_await out.server->start(status);

        const std::string ip = reachableHost(out.config->bind());
        // The port is asked of the started server, not taken from the configuration.
        out.webAppUrl = reachableUrl(out.config->bind(), out.server->boundPort());
        auto tools = out.resolver->checkAllTools();
        for (const char* name : {"ffmpeg", "yt-dlp", "whisper"}) {
            // A key that is absent or not a boolean is logged as MISSING. The source comes from a
            // second key, such as "ffmpeg_source".
            const auto* ok = tools.if_contains(name);
            const auto* source = tools.if_contains(std::string(name) + "_source");
            log(fmt::format(
                "Tool {}: {} ({})", name, ok && ok->is_bool() && ok->get_bool() ? "OK" : "MISSING",
                source && source->is_string() ? std::string(source->get_string()) : "missing"));
        }
        log(fmt::format("Server started on {}:{}", ip, out.server->boundPort()));
        if (SyncLedger* ledger = out.server->syncLedger()) {
            log(fmt::format("Sync device: {} ({})", ledger->deviceName(), ledger->deviceId()));
            log(fmt::format("Sync peers: {}", ledger->getPeers().size()));
        }
    } catch (const std::exception& e) {
        out.failure = fmt::format("Server start failed: {}", e.what());
        if (cb.error) {
            cb.error(out.failure);
            cb.error("Stack trace: " + boost::core::demangle(typeid(e).name()));
        }
    }
}

}  // namespace zephra
