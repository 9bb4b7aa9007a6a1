// Password and PIN guessing through the routes: 429 with Retry-After from the sixth failure,
// per account and per address, and the right password once the wait is over (on the users
// store's clock, moved by hand).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "core/time_format.h"
#include "server/zephra_server.h"
#include "support/fake_request.h"
#include "support/temp_dir.h"

using namespace zephra;
using namespace std::chrono_literals;
using zephra::test::makeRequest;
using zephra::test::TempDir;
namespace json = boost::json;

namespace {

constexpr const char* kPassword = "the right password";

struct LoginServer {
    TempDir dir;
    boost::asio::io_context io;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;
    http::Router router;
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'770'000'000));

    LoginServer() {
        config = std::make_unique<AppConfig>(dir.path());
        config->load();
        resolver = std::make_unique<ToolResolver>(dir.path(), dir.path() / "bundle-tools");
        server = std::make_unique<ZephraServer>(io, *config, *resolver, dir.path(), dir.path());
        server->ideas().createFolders();
        server->startUsersWithFirstAdmin(kPassword, [this] { return now; });
        router = server->_buildRouter(true);
    }

    http::Response login(const std::string& username, const std::string& password,
                         const std::string& address = "127.0.0.1") {
        auto fake = makeRequest(
            "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
            json::serialize(json::object{{"username", username}, {"password", password}}));
        fake.request.remoteAddress = address;
        return test::runAwaitable(router.dispatch(fake.request));
    }
};

int statusOf(const http::Response& r) {
    return static_cast<int>(r.status);
}

std::string header(const http::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

}  // namespace

TEST(LoginBackOff, TheSixthWrongPasswordWaitsAndTheRightOneWorksAfterTheWait) {
    LoginServer s;
    int first429 = 0;
    for (int i = 1; i <= 30; ++i) {
        const http::Response r = s.login("admin", "wrong " + std::to_string(i));
        if (statusOf(r) == 429 && !first429) first429 = i;
        if (i <= 5) {
            EXPECT_EQ(statusOf(r), 401) << "attempt " << i;
        } else {
            EXPECT_EQ(statusOf(r), 429) << "attempt " << i;
            EXPECT_EQ(header(r, "Retry-After"), "30") << "attempt " << i;
            EXPECT_EQ(json::parse(r.body),
                      json::parse(R"({"error":"Too many failed attempts, try again later"})"));
        }
    }
    EXPECT_EQ(first429, 6);
    // While the wait lasts even the right password is not tried.
    EXPECT_EQ(statusOf(s.login("admin", kPassword)), 429);
    s.now += 29s;
    EXPECT_EQ(header(s.login("admin", kPassword), "Retry-After"), "1");
    s.now += 1s;
    const http::Response ok = s.login("admin", kPassword);
    ASSERT_EQ(statusOf(ok), 200) << ok.body;
    EXPECT_EQ(json::parse(ok.body).at("user").at("username"), "admin");
    // The success cleared the account's count: a typo now is a plain 401 again.
    EXPECT_EQ(statusOf(s.login("admin", "typo")), 401);
}

TEST(LoginBackOff, EachFurtherFailureDoublesTheWait) {
    LoginServer s;
    for (int i = 0; i < 5; ++i) s.login("admin", "wrong");
    for (const char* wait : {"60", "120", "240", "480", "900", "900"}) {
        s.now += 15min;  // past any wait
        EXPECT_EQ(statusOf(s.login("admin", "wrong")), 401);
        EXPECT_EQ(header(s.login("admin", "wrong"), "Retry-After"), wait);
    }
}

TEST(LoginBackOff, UnknownAccountsCountAlikeAndAnAddressIsLimitedAcrossAccounts) {
    LoginServer s;
    // An unknown account name is slowed down exactly like a known one.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(statusOf(s.login("nobody", "x", "10.0.0.1")), 401);
    EXPECT_EQ(statusOf(s.login("nobody", "x", "10.0.0.2")), 429);
    // One address trying five different accounts waits too, for every account.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(statusOf(s.login("user" + std::to_string(i), "x", "10.0.0.9")), 401);
    }
    EXPECT_EQ(statusOf(s.login("admin", kPassword, "10.0.0.9")), 429);
    // The account itself is not locked by them: from elsewhere its owner logs in.
    EXPECT_EQ(statusOf(s.login("admin", kPassword, "10.0.0.3")), 200);
}

TEST(LoginBackOff, AMissingFieldIsNoAttempt) {
    LoginServer s;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(statusOf(s.login("admin", "")), 400);
    EXPECT_EQ(statusOf(s.login("admin", kPassword)), 200);
}
