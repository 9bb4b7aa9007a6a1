// The start-up sequence that brings a server up from nothing: application directory, bundle
// directory, configuration, tool resolver, server object, start, and the summary lines. Used by
// the headless program and the desktop app's server screen.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "server/zephra_server.h"
#include "tools/tool_resolver.h"

namespace zephra {

struct StartupOptions {
    std::filesystem::path appDir;  // empty: the platform's default
    std::optional<int> port;       // overrides for this run only
    std::optional<std::string> bind;
    std::optional<std::string> dataDir;
};

struct StartupCallbacks {
    std::function<void(const std::string&)> status;  // status texts of the stages
    std::function<void(const std::string&)> log;     // log lines
    std::function<void(const std::string&)> error;   // error lines
};

// Everything the sequence created; members stay set as far as the sequence got.
struct RunningServer {
    std::filesystem::path appDir;
    std::filesystem::path logsDir;
    std::filesystem::path bundleDir;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;
    // Where a browser reaches the dashboard: "http://{bind address, or the LAN address when
    // listening on all interfaces}:{port}" (for the banner, the control screen and pairing).
    std::string webAppUrl;
    // True when this run made the configuration file (and so the server token).
    bool firstStart = false;
    std::string failure;  // "Server start failed: {error}" when a step failed
};

boost::asio::awaitable<void> runStartupSequence(boost::asio::io_context& io,
                                                const StartupOptions& options,
                                                const StartupCallbacks& callbacks,
                                                RunningServer& out);

}  // namespace zephra
