// Who may call which route: the token a request presents, and the route table's rows, walked one
// by one with each kind of credential.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <regex>
#include <set>

#include "server/server_route.h"
#include "server/zephra_server.h"
#include "support/fake_request.h"
#include "support/temp_dir.h"
#include "users/users_service.h"

using namespace zephra;
using zephra::test::makeRequest;
using zephra::test::TempDir;

namespace {

// Members are destroyed in reverse order, so the server goes before the resolver, the config and
// the io_context it was constructed with, and the temp folder goes last. Keep that order when
// adding a member.
struct Fixture {
    TempDir dir;
    boost::asio::io_context io;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;

    Fixture() {
        // The file has to exist before load() below reads it. The tests present this same string
        // as the server's token.
        dir.write("zephrahold_config.json", R"({"server": {"auth_token": "server-token"}})");
        config = std::make_unique<AppConfig>(dir.path());
        config->load();
        resolver = std::make_unique<ToolResolver>(dir.path(), dir.path() / "bundle-tools");
        // The bundle apart from the application folder, as installed.
        server = std::make_unique<ZephraServer>(io, *config, *resolver, dir.path(),
                                                dir.path() / "bundle");
    }

    // Builds a fresh GET request with the given headers and asks the server to classify it. The
    // fake is a local, so its request stays alive for the whole call.
    ZephraServer::TokenKind token(const std::string& target,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
        auto fake = makeRequest("GET", target, headers);
        return server->presentedToken(fake.request);
    }
};

using Kind = ZephraServer::TokenKind;

}  // namespace

TEST(CheckAuth, WhichTokenARequestPresents) {
    Fixture f;
    // Stands in for the lookup of paired devices by accepting exactly one string. It must be set
    // before the loop, or the Peer row would come out as None.
    f.server->setPeerTokenCheck([](std::string_view t) { return t == "peer-token"; });
    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        Kind kind;
    };
    // The two rows that pair a wrong token with a right one show that query and header are both
    // looked at: a mismatch in one place does not stop the other from matching.
    const Case cases[] = {
        {"/api/stats", {}, Kind::None},
        {"/api/stats", {{"Authorization", "Bearer server-token"}}, Kind::Server},
        {"/api/stats?token=server-token", {}, Kind::Server},
        {"/api/stats", {{"Authorization", "Bearer peer-token"}}, Kind::Peer},
        // Device tokens are taken from the header only.
        {"/api/stats?token=peer-token", {}, Kind::None},
        {"/api/stats", {{"Authorization", "Basic server-token"}}, Kind::None},
        {"/api/stats", {{"Authorization", "Bearer wrong"}}, Kind::None},
        {"/api/stats?token=wrong", {{"Authorization", "Bearer server-token"}}, Kind::Server},
        {"/api/stats?token=server-token", {{"Authorization", "Bearer wrong"}}, Kind::Server},
        // The server token wins over a device token presented beside it.
        {"/api/stats?token=server-token", {{"Authorization", "Bearer peer-token"}}, Kind::Server},
        // The path plays no part: the route row decides.
        {"/", {}, Kind::None},
        {"/api/ping", {}, Kind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.token(c.target, c.headers), c.kind) << c.target;
        auto fake = makeRequest("GET", c.target, c.headers);
        // _checkAuth reduces the kind to yes or no, so a device token counts as much as the server
        // token here. Telling the two apart is left to the route's access.
        EXPECT_EQ(f.server->_checkAuth(fake.request), c.kind != Kind::None) << c.target;
    }
}

TEST(CheckAuth, PeerTokensCountOnlyWhenTheSyncComponentIsThere) {
    Fixture f;
    // The same header is classified twice, and the order matters: with no check installed it is
    // None, and once the check is set it becomes Peer.
    EXPECT_EQ(f.token("/api/stats", {{"Authorization", "Bearer peer-token"}}), Kind::None);
    f.server->setPeerTokenCheck([](std::string_view t) { return t == "peer-token"; });
    EXPECT_EQ(f.token("/api/stats", {{"Authorization", "Bearer peer-token"}}), Kind::Peer);
}

TEST(CheckAuth, AnEmptyServerTokenNeverMatches) {
    TempDir dir;
    boost::asio::io_context io;
    AppConfig config(dir.path());
    config.load();
    // Blank the token after load, as a hand-edited file could.
    dir.write("zephrahold_config.json", R"({"server": {"auth_token": ""}})");
    // A second config on the same folder reads the file as just rewritten; the first one had
    // loaded before that.
    AppConfig blank(dir.path());
    blank.load();  // a blank token is replaced at load
    EXPECT_FALSE(blank.authToken().empty());
    ToolResolver resolver(dir.path(), dir.path());
    ZephraServer server(io, blank, resolver, dir.path(), dir.path());
    // The request leaves the token blank in both places where one can be presented, the query and
    // the Bearer header.
    auto fake = makeRequest("GET", "/api/stats?token=", {{"Authorization", "Bearer "}});
    EXPECT_FALSE(server._checkAuth(fake.request));
}

namespace {

namespace json = boost::json;

// The whole table (users routes included) on a server with a user session and a paired device.
struct TableWalk : Fixture {
    // As a member of the derived struct, the router is destroyed before the server it was built
    // from, which belongs to the base.
    http::Router router;
    std::string session;

    // The steps build on each other: starting the users creates the admin whose id the session
    // needs, and the router is built last, once the users and the device check are in place.
    TableWalk() {
        server->ideas().createFolders();
        auto admin = server->startUsersWithFirstAdmin("a long enough password");
        session = server->users()->createSession(admin->id);
        server->setPeerTokenCheck([](std::string_view t) { return t == "peer-token"; });
        router = server->_buildRouter(true);
    }

    // A request path the pattern matches: each capture filled with a harmless name.
    static std::string pathFor(const std::string& pattern) {
        // "/<path|.+>" becomes "/x/y.txt", with a slash inside to exercise the multi-segment
        // capture, and a plain "<name>" becomes "x". A capture written with other characters, such
        // as a digit or an underscore, would stay in the path unreplaced.
        std::string path = std::regex_replace(pattern, std::regex("<[a-z]+\\|\\.\\+>"), "x/y.txt");
        return std::regex_replace(path, std::regex("<[a-z]+>"), "x");
    }

    // The answer of the row's method and path with one credential; an escaping exception (an
    // empty body the handler cannot read) counts as an answer past the access check.
    http::Response answer(const http::RouteDefinition& row, const std::string& credential) {
        // An empty credential means no Authorization header at all, which differs from sending
        // "Bearer " with nothing after it.
        std::vector<std::pair<std::string, std::string>> headers;
        if (!credential.empty()) headers.emplace_back("Authorization", "Bearer " + credential);
        auto fake = makeRequest(row.method, pathFor(row.pattern), headers);
        try {
            return test::runAwaitable(router.dispatch(fake.request));
        } catch (const std::exception&) {
            // Status 500 is neither of the two refusals outcomeOf looks for, so this response is
            // counted as Passed.
            http::Response failed;
            failed.status = http::bhttp::status::internal_server_error;
            return failed;
        }
    }
};

// Gives an empty string when the body is not JSON, is not an object, or has no string under
// "error". Parsing with an error code keeps a page or a plain text body from throwing.
std::string errorOf(const http::Response& r) {
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("error")) return "";
    const json::value& e = v.at("error");
    return e.is_string() ? std::string(e.as_string()) : "";
}

enum class Outcome { Passed, Unauthorized, PeerRefused };

// Status and message must both match, because a handler behind the access check may answer 401 or
// 403 for reasons of its own. Passed therefore means "not stopped at the door": a 404 or a 500
// counts too.
Outcome outcomeOf(const http::Response& r) {
    if (r.status == http::bhttp::status::unauthorized && errorOf(r) == "Unauthorized") {
        return Outcome::Unauthorized;
    }
    if (r.status == http::bhttp::status::forbidden && errorOf(r) == kPeerTokenRefused) {
        return Outcome::PeerRefused;
    }
    return Outcome::Passed;
}

const char* nameOf(Outcome o) {
    switch (o) {
        case Outcome::Passed:
            return "passed";
        case Outcome::Unauthorized:
            return "401";
        case Outcome::PeerRefused:
            return "403";
    }
    // Reached only by a value outside the enum; it gives the function a return on that path as
    // well.
    return "?";
}

}  // namespace

TEST(RouteAccess, EveryRowAnswersEachCredentialAsItsAccessSays) {
    TableWalk t;
    const std::string none, server = "server-token", peer = "peer-token";
    // A nearly empty table would let the loop below succeed without checking much.
    ASSERT_GT(t.router.size(), 70u);
    for (size_t i = 0; i < t.router.size(); ++i) {
        const http::RouteDefinition& row = t.router.route(i);
        // What none, the server token, a device token and a user session get.
        Outcome expected[4] = {};
        // There is no default case: a new access kind would leave the array zeroed, which reads as
        // Passed for all four credentials. Add a case here along with the kind.
        switch (row.access) {
            case http::Access::Public:
                expected[0] = expected[1] = expected[2] = expected[3] = Outcome::Passed;
                break;
            case http::Access::Token:
            // The walk sends no signed link, so these rows behave like plain Token rows and only
            // their token half is tested.
            case http::Access::TokenOrSignedLink:
                expected[0] = expected[3] = Outcome::Unauthorized;
                expected[1] = expected[2] = Outcome::Passed;
                break;
            case http::Access::ServerToken:
                expected[0] = expected[3] = Outcome::Unauthorized;
                expected[1] = Outcome::Passed;
                // A device token is recognised but not sufficient here, hence 403, while a missing
                // or unknown credential gets 401.
                expected[2] = Outcome::PeerRefused;
                break;
            // The server token does not stand in for a signed-in user: it is refused like no
            // credential at all.
            case http::Access::Session:
                expected[0] = expected[1] = expected[2] = Outcome::Unauthorized;
                expected[3] = Outcome::Passed;
                break;
        }
        // The order must stay the same in this array, in the labels and in the expected outcomes,
        // since one index c serves all three.
        const std::string* credentials[4] = {&none, &server, &peer, &t.session};
        const char* labels[4] = {"no credential", "server token", "device token", "session"};
        for (int c = 0; c < 4; ++c) {
            // A credential that passes goes on to the row's real handler, and one fixture serves
            // the whole walk, so what a handler changes is still there for the rows after it.
            const Outcome got = outcomeOf(t.answer(row, *credentials[c]));
            EXPECT_EQ(got, expected[c])
                << row.method << " " << row.pattern << " with " << labels[c] << ": " << nameOf(got)
                << ", expected " << nameOf(expected[c]);
        }
    }
}

TEST(RouteAccess, PublicAndServerTokenRowsAreExactlyThese) {
    TableWalk t;
    // Rows are collected as method and pattern, such as "GET /api/ping", and compared as whole
    // sets. Opening a route to the public, or taking one off either list, fails until the list
    // below is changed too.
    std::set<std::string> publicRows, serverOnly;
    for (size_t i = 0; i < t.router.size(); ++i) {
        const http::RouteDefinition& row = t.router.route(i);
        const std::string name = row.method + " " + row.pattern;
        if (row.access == http::Access::Public) publicRows.insert(name);
        if (row.access == http::Access::ServerToken) serverOnly.insert(name);
    }
    EXPECT_EQ(publicRows, (std::set<std::string>{"GET /", "GET /api/ping", "GET /api/openapi.json",
                                                 "POST /api/sync/pair", "POST /api/auth/login",
                                                 "GET /<path|.+>"}));
    // What hands out or changes the server's own credentials and configuration.
    EXPECT_EQ(serverOnly,
              (std::set<std::string>{"GET /api/pairing/info", "POST /api/config",
                                     "POST /api/users/setup", "GET /api/sync/pin",
                                     "GET /api/sync/pin/revoked", "POST /api/sync/peers/revoke",
                                     "POST /api/tools/install", "POST /api/stt/models/download",
                                     "POST /api/stt/models/delete", "POST /api/backup"}));
}

TEST(RouteAccess, StaticFilesArePublicAndNothingElseOutsideTheApi) {
    TableWalk t;
    // The web asset lies under the bundle folder and is requested as /app.css, without the
    // assets/web part.
    t.dir.write("bundle/assets/web/app.css", "body {}");
    // This file really exists in the application folder, as does the config file the fixture
    // wrote, so their 404 shows that the public catch-all route does not serve that folder.
    t.dir.write("notes.md", "private");
    struct Case {
        const char* target;
        int status;
    };
    // No credential is sent in any case. A 404 means the request got past the access check and
    // found nothing, while a 401 means it was stopped before that.
    const Case cases[] = {
        {"/app.css", 200},       {"/", 404},  // no dashboard.html in this folder, but no 401 either
        {"/notes.md", 404},      {"/zephrahold_config.json", 404},
        {"/media/x/y.png", 401}, {"/api/stats", 401},
    };
    for (const auto& c : cases) {
        auto fake = makeRequest("GET", c.target);
        const http::Response r = test::runAwaitable(t.router.dispatch(fake.request));
        EXPECT_EQ(static_cast<int>(r.status), c.status) << c.target;
    }
}
