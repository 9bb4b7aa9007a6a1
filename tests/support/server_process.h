// A real zephrahold-server process for integration tests: started in a temporary application
// directory on an ephemeral loopback port, its console captured, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"

namespace zephra::test {

class ServerProcess {
  public:
    struct Options {
        // Written as zephrahold_config.json before start when not empty.
        std::string configJson;
        std::vector<std::string> extraArgs;
        // Runs the server through another program, e.g. {"unshare", "-n", "--"}.
        std::vector<std::string> commandPrefix;
        // Listening port; 0 picks a free one.
        std::uint16_t port = 0;
        // Extra environment entries "NAME=value".
        std::vector<std::string> env;
        // Waits for the banner; false lets a test watch a start that fails.
        bool waitForBanner = true;
    };

    ServerProcess();
    explicit ServerProcess(Options options);
    // Uses an application directory the caller owns (e.g. to restart on the same data).
    ServerProcess(const std::filesystem::path& appDir, Options options);
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& appDir() const { return appDir_; }
    // The server token from the configuration file.
    std::string token() const;

    HttpAnswer get(const std::string& target, bool withToken = true) const;
    HttpAnswer post(const std::string& target, const std::string& body,
                    bool withToken = true) const;
    HttpAnswer request(HttpCall call, bool withToken = true) const;

    // Sends SIGTERM and waits; returns the exit code.
    int stop();
    // Kills the process with SIGKILL, as a crash would, and reaps it.
    void kill();
    pid_t pid() const { return pid_; }
    // Waits (at most 15 s, then kills) for a process that ends by itself; returns the exit code.
    int waitForExit();
    // Everything the server printed to standard output so far.
    std::string console() const;
    bool running() const { return pid_ > 0; }

  private:
    void launch(const Options& options);

    TempDir temp_;
    std::filesystem::path appDir_;
    std::filesystem::path consoleFile_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zephra::test
