// Which requests may use the server-token routes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "server/zephra_server.h"
#include "support/fake_request.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::makeRequest;
using zephra::test::TempDir;

namespace {

// Members are destroyed in reverse order, so the server goes before the config, resolver and
// io_context it was built from; keep it declared last.
struct Fixture {
    TempDir dir;
    boost::asio::io_context io;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;

    Fixture() {
        // The file has to exist before load(), which is what makes "server-token" the accepted
        // token in the cases below.
        dir.write("zephrahold_config.json", R"({"server": {"auth_token": "server-token"}})");
        config = std::make_unique<AppConfig>(dir.path());
        config->load();
        resolver = std::make_unique<ToolResolver>(dir.path(), dir.path() / "bundle-tools");
        server = std::make_unique<ZephraServer>(io, *config, *resolver, dir.path(), dir.path());
    }

    // Calls the check directly on a fresh GET request, so no routing takes place and the loop
    // never has to run.
    bool allowed(const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto fake = makeRequest("GET", target, headers);
        return server->_checkAuth(fake.request);
    }
};

}  // namespace

TEST(CheckAuth, PublicPathsAndCredentials) {
    Fixture f;
    f.server->setPeerTokenCheck([](std::string_view t) { return t == "peer-token"; });
    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        bool allowed;
    };
    const Case cases[] = {
        {"/", {}, true},
        {"/api/ping", {}, true},
        {"/api/sync/pair", {}, true},
        {"/api/auth/login", {}, true},
        {"/app.css", {}, true},
        {"/icons/icon.svg", {}, true},
        {"/api/stats", {}, false},
        {"/api/x.json", {}, false},
        {"/media/x/y.png", {}, false},
        {"/notes.md", {}, false},
        {"/api/stats", {{"Authorization", "Bearer server-token"}}, true},
        {"/api/stats?token=server-token", {}, true},
        {"/api/stats", {{"Authorization", "Bearer peer-token"}}, true},
        {"/api/stats?token=peer-token", {}, false},
        {"/api/stats", {{"Authorization", "Basic server-token"}}, false},
        {"/api/stats", {{"Authorization", "Bearer wrong"}}, false},
        {"/api/stats?token=wrong", {{"Authorization", "Bearer server-token"}}, true},
        {"/api/stats?token=server-token", {{"Authorization", "Bearer wrong"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(f.allowed(c.target, c.headers), c.allowed) << c.target;
}

TEST(CheckAuth, PeerTokensCountOnlyWhenTheSyncComponentIsThere) {
    Fixture f;
    // With no peer check installed the token is simply refused; the same request passes once the
    // callback is set.
    EXPECT_FALSE(f.allowed("/api/stats", {{"Authorization", "Bearer peer-token"}}));
    f.server->setPeerTokenCheck([](std::string_view t) { return t == "peer-token"; });
    EXPECT_TRUE(f.allowed("/api/stats", {{"Authorization", "Bearer peer-token"}}));
}

TEST(CheckAuth, AnEmptyServerTokenNeverMatches) {
    TempDir dir;
    boost::asio::io_context io;
    AppConfig config(dir.path());
    config.load();
    // Blank the token after load, as a hand-edited file could.
    dir.write("zephrahold_config.json", R"({"server": {"auth_token": ""}})");
    // A second AppConfig on the same folder reads the rewritten file, and it is this one the
    // server gets.
    AppConfig blank(dir.path());
    blank.load();  // a blank token is replaced at load
    EXPECT_FALSE(blank.authToken().empty());
    ToolResolver resolver(dir.path(), dir.path());
    ZephraServer server(io, blank, resolver, dir.path(), dir.path());
    // Both places carry an empty credential, which would equal an empty configured token if one
    // were ever compared.
    auto fake = makeRequest("GET", "/api/stats?token=", {{"Authorization", "Bearer "}});
    EXPECT_FALSE(server._checkAuth(fake.request));
}
