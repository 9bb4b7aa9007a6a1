// The server as a user starts it: a real process on an ephemeral port, spoken to over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "http/compression.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

// Runs the server as a separate process and checks what a client or an operator can see: status,
// headers, body, console text and exit code. The tests share no state, since each one that runs
// starts its own server and ends with it. Requests go through the process helper, whose trailing
// false means that no token is added, or as raw bytes where the exact wire form matters. Tests
// that expect the start to fail don't wait for the banner but poll the console for the failure
// message.
TEST(ServerSpine, StartLaysOutDirectoriesAndPrintsBanner) {
    ServerProcess server;
    for (const char* dir : {"DRAFTS", "PACKAGES", "_TRASH", "_ARCHIVE", "MEDIA"}) {
        EXPECT_TRUE(fs::is_directory(server.appDir() / dir)) << dir;
    }
    auto perms = fs::status(server.appDir() / "zephrahold_config.json").permissions();
    // Equality on the nine permission bits, not a check that the owner's bits are set: the mode
    // must be exactly 0600, so 0640 would fail.
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A snapshot taken while the server runs. The stop message is printed later, so the last check
    // has to read the console again.
    const std::string console = server.console();
    EXPECT_NE(console.find("\n  Web App:    http://"), std::string::npos);
    // The version is spelled out here and again in the ping body below; a version change has to
    // update both.
    EXPECT_NE(console.find("Zephrahold v3.0.7 running on port " + std::to_string(server.port())),
              std::string::npos);
    EXPECT_EQ(console.find(server.token()), std::string::npos) << "the token is never printed";
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.console().find("\nZephrahold stopped."), std::string::npos);
}

TEST(ServerSpine, PingIsPublicAndHeadHasNoBody) {
    ServerProcess server;
    auto ping = server.get("/api/ping", false);
    EXPECT_EQ(ping.status, 200u);
    EXPECT_EQ(ping.body, R"({"status":"ok","name":"Zephrahold","version":"3.0.7"})");
    EXPECT_EQ(ping.header("Content-Type"), "application/json");
    EXPECT_EQ(ping.header("Access-Control-Allow-Origin"), "*");

    auto head = server.request({"HEAD", "/api/ping", "", {}}, false);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    // HEAD announces the length GET would send although its own body is empty, so the expected
    // value comes from the ping answer above.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(ping.body.size()));
    EXPECT_EQ(head.header("Content-Type"), "application/json");
}

TEST(ServerSpine, TokenIsAcceptedInHeaderOrQueryOnly) {
    ServerProcess server;
    const std::string token = server.token();
    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
    };
    // Each row with a wrong credential differs from an accepted one in a single respect: a
    // trailing "x", a lower-case scheme, no scheme, the first character missing, or an empty
    // value. A prefix match or a scheme compared without regard to case would let one of them
    // through.
    const Case cases[] = {
        {"/api/tools", {}, 401},
        {"/api/tools", {{"Authorization", "Bearer " + token}}, 200},
        {"/api/tools?token=" + token, {}, 200},
        {"/api/tools", {{"Authorization", "Bearer " + token + "x"}}, 401},
        {"/api/tools", {{"Authorization", "bearer " + token}}, 401},
        {"/api/tools", {{"Authorization", token}}, 401},
        {"/api/tools?token=" + token.substr(1), {}, 401},
        {"/api/tools?token=", {}, 401},
    };
    for (const auto& c : cases) {
        auto a = server.request({"GET", c.target, "", c.headers}, false);
        EXPECT_EQ(a.status, c.status) << c.target;
        // Checked on the 401 rows too: without this header a browser hides the answer from a page
        // of another origin, which then could not tell a refusal from a network error.
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << c.target;
        if (c.status == 401) {
            EXPECT_EQ(a.body, R"({"error":"Unauthorized"})");
            EXPECT_EQ(a.header("Content-Type"), "application/json");
        }
    }
}

// Every answer a route or the router gives carries the CORS headers once: refusals and the answer
// for a path no route has included.
TEST(ServerSpine, EveryDispatchedAnswerCarriesTheCorsHeadersOnce) {
    ServerProcess server;
    const struct {
        const char* method;
        const char* target;
        unsigned status;
    } cases[] = {
        {"GET", "/api/ping", 200},           {"GET", "/api/mode", 200},
        {"POST", "/api/no/such/route", 404}, {"DELETE", "/api/ping", 404},
        {"GET", "/api/tools", 401},
    };
    for (const auto& c : cases) {
        // Only the /api/mode row is sent with the token, which is why /api/tools is expected to
        // answer 401. The std::string makes the comparison one of text; two const char* would be
        // compared as pointers.
        auto a = server.request({c.method, c.target, "", {}}, std::string(c.target) == "/api/mode");
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << c.method << " " << c.target;
        EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
        EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
        // Looking a header up by name cannot reveal a duplicate, so the full list is counted,
        // ignoring case as HTTP field names require. Browsers reject an answer that carries this
        // header twice.
        const auto count = std::count_if(a.headers.begin(), a.headers.end(), [](const auto& h) {
            return boost::beast::iequals(h.first, "Access-Control-Allow-Origin");
        });
        EXPECT_EQ(count, 1) << c.method << " " << c.target;
    }
}

TEST(ServerSpine, ToolsAnswerTheCheckMapInOrder) {
    ServerProcess server;
    auto a = server.get("/api/tools");
    ASSERT_EQ(a.status, 200u);
    auto obj = a.json().as_object();
    // Boost.JSON objects keep the order in which keys were parsed, so comparing a vector checks
    // the order on the wire and also fails on an extra or missing key.
    std::vector<std::string> keys;
    for (const auto& kv : obj) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "ffmpeg_source", "yt-dlp", "yt-dlp_source",
                                              "whisper", "whisper_source"}));
}

TEST(ServerSpine, OptionsIsAnsweredWithoutAuthentication) {
    ServerProcess server;
    // A route that demands the token, a path without a route, and the root. Browsers send a CORS
    // preflight without credentials, so a 401 here would block the real request before it is made.
    for (const char* target : {"/api/tools", "/anything/at/all", "/"}) {
        auto a = server.request({"OPTIONS", target, "", {}}, false);
        EXPECT_EQ(a.status, 204u) << target;
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
        EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
        EXPECT_EQ(a.body, "");
    }
}

TEST(ServerSpine, UnknownRoutesAndStaticFallback) {
    ServerProcess server;
    // Three kinds of 404 are told apart: JSON "Not found" for a page, plain text for a POST
    // without a route, and JSON naming the file for a missing stylesheet.
    auto page = server.get("/no-such-page", false);
    EXPECT_EQ(page.status, 404u);
    EXPECT_EQ(page.body, R"({"error":"Not found"})");
    auto post = server.post("/no-such-route", "{}", false);
    EXPECT_EQ(post.status, 404u);
    EXPECT_EQ(post.body, "Route not found");
    auto missing = server.get("/missing.css", false);
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"File not found: missing.css"})");
    // This file does exist in the application directory, as the first test shows, so the 404 means
    // it is withheld, not that it is absent.
    auto config = server.get("/zephrahold_config.json", false);
    EXPECT_EQ(config.status, 404u);
    EXPECT_EQ(config.body.find(server.token()), std::string::npos);
}

TEST(ServerSpine, ServesDashboardFilesFromTheApplicationAssets) {
    // <app>/assets/web is the last place searched for a dashboard file.
    TempDir dir;
    // The unusual name matters because the assets directory is searched last: a file of the same
    // name in an earlier place would be served instead.
    dir.write("app/assets/web/zz-test-only.css", "body { color: red; }\n");
    dir.write("app/assets/web/big.js", std::string(4000, 'a'));
    // Built after the files are written, and declared after the directory object so that it is
    // destroyed first.
    ServerProcess server(dir.path() / "app", {});
    auto css = server.get("/zz-test-only.css", false);
    EXPECT_EQ(css.status, 200u);
    EXPECT_EQ(css.body, "body { color: red; }\n");
    EXPECT_EQ(css.header("Content-Type"), "text/css");

    auto gz = server.request({"GET", "/big.js", "", {{"Accept-Encoding", "gzip, deflate"}}}, false);
    EXPECT_EQ(gz.status, 200u);
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    EXPECT_EQ(zephra::http::gzipDecompress(gz.body), std::string(4000, 'a'));
    // Compression must depend on what the request offers: without Accept-Encoding the same file
    // has to arrive as its 4000 plain bytes.
    auto plain = server.get("/big.js", false);
    EXPECT_FALSE(plain.hasHeader("Content-Encoding"));
    EXPECT_EQ(plain.body.size(), 4000u);

    // A plain parent step, the same step percent-encoded, and a "." segment. The last one would
    // resolve to the stylesheet served above, so its 404 shows that dot segments are refused, not
    // normalised away.
    for (const char* escape :
         {"/../zephrahold_config.json", "/%2e%2e/zephrahold_config.json", "/./zz-test-only.css"}) {
        auto a = server.get(escape, false);
        EXPECT_EQ(a.status, 404u) << escape;
        EXPECT_EQ(a.body.find(server.token()), std::string::npos);
    }
}

TEST(ServerSpine, MalformedRequestsAnswerBadRequest) {
    ServerProcess server;
    // Sent as raw bytes to control the exact request; the line "Bad Header" has no colon and so is
    // no valid header field.
    auto reply =
        rawExchange(server.port(), "GET /api/ping HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n");
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << reply;
    auto garbage = rawExchange(server.port(), "\x01\x02\x03 nonsense\r\n\r\n");
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << garbage;
    // The server is still fine.
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}

TEST(ServerSpine, KeepAliveServesSeveralRequestsOnOneConnection) {
    ServerProcess server;
    // All three requests are sent at once. The POST has no route, yet its five body bytes must
    // still be consumed, or the next request would begin with "helloGET". The last one asks for
    // the connection to be closed.
    auto reply = rawExchange(server.port(),
                             "GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n"
                             "POST /nope HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                             "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    size_t first = reply.find("HTTP/1.1 200 OK");
    // Each search begins at the previous hit, so the answers must come in request order. The third
    // begins at the 404 and cannot find the first 200 again; a miss yields npos, which makes the
    // later searches miss too.
    size_t second = reply.find("HTTP/1.1 404 Not Found", first);
    size_t third = reply.find("HTTP/1.1 200 OK", second);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(third, std::string::npos) << reply;
}

// Each request on a kept-alive connection is judged by its own header fields, also after one
// whose fields were too large for the connection's usual room.
TEST(ServerSpine, EachRequestOnAConnectionIsJudgedByItsOwnFields) {
    ServerProcess server;
    const std::string token = server.token();
    // The fields passed in must each end with their own CRLF; the one added here is the blank line
    // that ends the header. An empty string gives a request without credentials.
    auto get = [&](const std::string& fields) {
        return "GET /api/mode HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
    };
    const std::string big = "X-Big: " + std::string(6000, 'b') + "\r\n";
    // Each request that must be refused follows an accepted one, so a token left over from its
    // predecessor would turn the 401 into a 200. The large field stands before the token in the
    // first request and after it in the third.
    const std::string reply = rawExchange(
        server.port(), get(big + "Authorization: Bearer " + token + "\r\n") +
                           get("Authorization: Bearer " + token + "x\r\n") +
                           get("Authorization: Bearer " + token + "\r\n" + big) + get("") +
                           get("Authorization: Bearer " + token + "\r\nConnection: close\r\n"));
    std::vector<std::string> statuses;
    for (auto at = reply.find("HTTP/1.1 "); at != std::string::npos;
         at = reply.find("HTTP/1.1 ", at + 1)) {
        // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 401 Unauthorized" yields "401".
        statuses.push_back(reply.substr(at + 9, 3));
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"200", "401", "200", "401", "200"})) << reply;
}

TEST(ServerSpine, DataDirFromConfigurationIsUsed) {
    TempDir data;
    ServerProcess::Options options;
    // The test does not create "store", so the server has to. The path is pasted into the JSON
    // unescaped, which works as long as it holds no quote or backslash.
    options.configJson = R"({"data_dir": ")" + (data.path() / "store").string() +
                         R"(", "media": {"storage_path": "Clips"}})";
    ServerProcess server(options);
    for (const char* dir : {"DRAFTS", "PACKAGES", "_TRASH", "_ARCHIVE", "Clips"}) {
        EXPECT_TRUE(fs::is_directory(data.path() / "store" / dir)) << dir;
    }
    // The configured directory replaces the default one; the layout must not be created in both
    // places.
    EXPECT_FALSE(fs::exists(server.appDir() / "DRAFTS"));
}

TEST(ServerSpine, BindFailureFailsTheStart) {
    ServerProcess first;
    ServerProcess::Options options;
    options.waitForBanner = false;
    // The first server stays alive for the whole test and holds this port, so the second cannot
    // bind to it.
    options.port = first.port();
    ServerProcess second(options);
    // At most 1500 waits of 20 ms, about 30 seconds; the loop ends as soon as the message appears.
    for (int i = 0; i < 1500 && second.console().find("Server start failed") == std::string::npos;
         ++i) {
        usleep(20000);
    }
    EXPECT_NE(second.console().find("Server start failed: "), std::string::npos)
        << second.console();
    // It ends by itself; a signal now could race its own exit.
    EXPECT_EQ(second.waitForExit(), 1);
}

TEST(ServerSpine, BrokenServerSectionFailsTheStart) {
    ServerProcess::Options options;
    options.waitForBanner = false;
    // Well-formed JSON with a number where the section should be an object, so it is the section's
    // content that fails and not the parsing.
    options.configJson = R"({"server": 5})";
    ServerProcess server(options);
    for (int i = 0; i < 1500 && server.console().find("Server start failed") == std::string::npos;
         ++i) {
        usleep(20000);
    }
    EXPECT_NE(server.console().find("Server start failed: "), std::string::npos);
}

TEST(ServerSpine, WithoutANetworkTheLocalAddressIsLoopback) {
    // Creating a network namespace needs privileges that many machines and containers withhold, so
    // it is tried with a command that does nothing and the test is skipped if that fails.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
    // A namespace whose only interface is loopback: no route, no other address.
    ServerProcess::Options options;
    // Loopback is down in a new namespace and must be brought up first. The final "sh" fills $0,
    // so "$@" is exactly the server's command line, and exec puts the server in the shell's place,
    // so a signal sent to that process reaches it directly.
    options.commandPrefix = {"unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$@\"",
                             "sh"};
    ServerProcess server(options);
    EXPECT_NE(
        server.console().find("  Web App:    http://127.0.0.1:" + std::to_string(server.port())),
        std::string::npos)
        << server.console();
    EXPECT_EQ(server.stop(), 0);
}
