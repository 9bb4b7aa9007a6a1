// A first run as a new user meets it: the banner names the address the server listens on, the
// first start says how to open the dashboard and where the token is kept (the token itself only
// on a terminal), and a start without accounts says users are off rather than failing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json_util.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// The console once the start-up sequence has printed its last lines (they follow the banner the
// process helper waits for).
std::string consoleAfterStart(const ServerProcess& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string console = server.console();
    while (console.find("Server started on ") == std::string::npos ||
           (console.find("First start") == std::string::npos &&
            std::chrono::steady_clock::now() < deadline)) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        console = server.console();
    }
    return console;
}

}  // namespace

TEST(FirstRun, TheBannerAndThePairingLinkNameTheAddressListenedOn) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    std::string token;
    {
        ServerProcess server(app, {});  // listens on 127.0.0.1 only
        token = server.token();
        const std::string port = std::to_string(server.port());
        const std::string console = consoleAfterStart(server);
        EXPECT_NE(console.find("\n  Web App:    http://127.0.0.1:" + port + "\n"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("Server started on 127.0.0.1:" + port + "\n"), std::string::npos)
            << console;
        // Standard output is a file here (as under a service manager): the address and where the
        // token is kept, not the token.
        EXPECT_NE(
            console.find("\n  First start: open http://127.0.0.1:" + port +
                         "/?token=<server token> to sign in.\n  The server token is kept in " +
                         (app / "zephrahold_config.json").string() + " (server.auth_token)."),
            std::string::npos)
            << console;
        EXPECT_EQ(console.find(token), std::string::npos);

        const auto info = server.get("/api/pairing/info").json();
        EXPECT_EQ(info.at("host"), "127.0.0.1");
        EXPECT_EQ(std::string(info.at("pairing_url").as_string()),
                  "zephrahold://127.0.0.1:" + port + "?token=" + token);
    }
    ServerProcess again(app, {});
    const std::string later = consoleAfterStart(again);
    EXPECT_NE(later.find("Server started on "), std::string::npos) << later;
    EXPECT_EQ(later.find("First start"), std::string::npos) << later;
    EXPECT_EQ(again.token(), token);
}

TEST(FirstRun, ATerminalIsGivenTheAddressWithTheToken) {
    ServerProcess::Options options;
    // A pseudo-terminal for the server's standard output, as when it is started by hand.
    options.commandPrefix = {"python3", "-c", "import pty, sys; pty.spawn(sys.argv[1:])"};
    ServerProcess server(options);
    const std::string console = consoleAfterStart(server);
    EXPECT_NE(console.find("First start: open http://127.0.0.1:" + std::to_string(server.port()) +
                           "/?token=" + server.token()),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("This address is not printed again."), std::string::npos) << console;
}
