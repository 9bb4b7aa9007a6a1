// Signed media links: what a signature opens (its path, until its expiry) and what it does not,
// the key kept in the application folder, and the links the route hands out opening their files
// without a token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <regex>

#include "core/fs.h"
#include "server/media_links.h"
#include "server/zephra_server.h"
#include "support/fake_request.h"
#include "support/temp_dir.h"

using namespace zephra;
using namespace std::chrono_literals;
using zephra::test::makeRequest;
using zephra::test::TempDir;
namespace json = boost::json;

namespace {

// The clock handed to MediaLinks captures this and reads now at each call, so a test moves time by
// changing l.now. A copied or moved Links would still read the clock of the first object, so tests
// build it in place. now is declared before links because members are initialised in that order.
struct Links {
    TempDir dir;
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'770'000'000));
    MediaLinks links{dir.path() / MediaLinks::kKeyFileName, [this] { return now; }};
};

// "expires=..&signature=.." split in two.
std::pair<std::string, std::string> parts(const std::string& query) {
    std::smatch m;
    // regex_match has to cover the whole text, so anything before, between or after the two fields
    // fails. This is EXPECT rather than ASSERT because the function returns a value; on a mismatch
    // both groups are unmatched and the caller gets two empty strings.
    EXPECT_TRUE(std::regex_match(query, m, std::regex("expires=([0-9]+)&signature=([0-9a-f]{64})")))
        << query;
    return {m[1], m[2]};
}

}  // namespace

TEST(MediaLinks, ASignatureOpensItsOwnPathUntilItExpires) {
    Links l;
    const auto [expires, signature] = parts(l.links.queryFor("Idea/original/clip.mp4"));
    // The clock stands at 1770000000 and a link lasts 3600 seconds, which gives 1770003600.
    EXPECT_EQ(expires, "1770003600");
    EXPECT_TRUE(l.links.valid("Idea/original/clip.mp4", expires, signature));
    // Another path, another expiry, a changed signature: refused.
    EXPECT_FALSE(l.links.valid("Idea/original/other.mp4", expires, signature));
    // One hour later than the signed expiry. The signature covers the expiry too, so a link cannot
    // be prolonged by editing its number.
    EXPECT_FALSE(l.links.valid("Idea/original/clip.mp4", "1770007200", signature));
    std::string flipped = signature;
    // Swaps the first digit for a different one that is still lower-case hex, so the text keeps
    // its length and alphabet and is refused for its value, not its form.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(l.links.valid("Idea/original/clip.mp4", expires, flipped));
    // Malformed expiry texts have to give a plain false: an exception out of valid() would fail
    // the test as well.
    for (const char* bad : {"", "abc", "17700036001x", "-1"}) {
        EXPECT_FALSE(l.links.valid("Idea/original/clip.mp4", bad, signature)) << bad;
    }
    // The clock now equals the expiry. That second still counts as valid, and the next one does
    // not.
    l.now += 3600s;
    EXPECT_TRUE(l.links.valid("Idea/original/clip.mp4", expires, signature));
    l.now += 1s;
    EXPECT_FALSE(l.links.valid("Idea/original/clip.mp4", expires, signature));
}

TEST(MediaLinks, TheKeyIsKeptPrivatelyAndOutlivesTheObject) {
    Links l;
    const std::string query = l.links.queryFor("a/b.png");
    const auto keyFile = l.dir.path() / MediaLinks::kKeyFileName;
    ASSERT_TRUE(std::filesystem::exists(keyFile));
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A later run signs with the same key; a server with another key refuses the link.
    MediaLinks again(keyFile, [&l] { return l.now; });
    const auto [expires, signature] = parts(query);
    EXPECT_TRUE(again.valid("a/b.png", expires, signature));
    TempDir other;
    // Same clock and same path, but a key file in another folder, so the key is the one thing that
    // differs from the accepted case.
    MediaLinks stranger(other.path() / MediaLinks::kKeyFileName, [&l] { return l.now; });
    EXPECT_FALSE(stranger.valid("a/b.png", expires, signature));
}

TEST(MediaLinks, TheRouteHandsOutLinksThatOpenTheirFilesWithoutAToken) {
    TempDir dir;
    // Has to be on disk before config.load() below, since the requests further down present this
    // token.
    dir.write("zephrahold_config.json", R"({"server": {"auth_token": "server-token"}})");
    boost::asio::io_context io;
    AppConfig config(dir.path());
    config.load();
    ToolResolver resolver(dir.path(), dir.path() / "bundle-tools");
    ZephraServer server(io, config, resolver, dir.path(), dir.path() / "bundle");
    server.ideas().createFolders();
    dir.write("MEDIA/My Idea/original/clip one.png", "png bytes");
    dir.write("MEDIA/My Idea/original/two.png", "two");
    http::Router router = server._buildRouter(false);
    auto run = [&](const std::string& method, const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string body = {}) {
        auto fake = makeRequest(method, target, headers, std::move(body));
        return test::runAwaitable(router.dispatch(fake.request));
    };

    const http::Response answer =
        run("POST", "/api/media/links",
            {{"Authorization", "Bearer server-token"}, {"Content-Type", "application/json"}},
            R"({"idea": "My Idea", "files": ["original/clip one.png", "original/two.png"]})");
    ASSERT_EQ(static_cast<int>(answer.status), 200) << answer.body;
    const json::value links = json::parse(answer.body);
    EXPECT_EQ(links.at("expires_in_seconds"), json::value(3600));
    // The answer is keyed by the file name as it was sent, with its space, while the link itself
    // carries the space as %20.
    const std::string link(links.at("links").at("original/clip one.png").as_string());
    EXPECT_TRUE(std::regex_match(
        link,
        std::regex(
            "/media/My%20Idea/original/clip%20one\\.png\\?expires=[0-9]+&signature=[0-9a-f]{64}")))
        << link;
    EXPECT_EQ(link.find("server-token"), std::string::npos);

    const http::Response opened = run("GET", link);
    EXPECT_EQ(static_cast<int>(opened.status), 200);
    ASSERT_TRUE(opened.file.has_value());
    // "png bytes" is nine characters long, so the length shows that the right file was opened and
    // not two.png, which has three.
    EXPECT_EQ(opened.file->length, 9u);
    // The signature of one file does not open its neighbour.
    const std::string query = link.substr(link.find('?'));
    // query starts at the question mark, so it can be appended to another path unchanged.
    EXPECT_EQ(static_cast<int>(run("GET", "/media/My%20Idea/original/two.png" + query).status),
              401);
    // The token query still works for callers that use it; nothing at all is refused.
    EXPECT_EQ(
        static_cast<int>(run("GET", "/media/My%20Idea/original/two.png?token=server-token").status),
        200);
    EXPECT_EQ(static_cast<int>(run("GET", "/media/My%20Idea/original/two.png").status), 401);

    // Refusals: no token, a path out of the media folder, fields of the wrong type.
    EXPECT_EQ(
        static_cast<int>(run("POST", "/api/media/links", {}, R"({"idea":"x","files":[]})").status),
        401);
    // These requests carry the right token, so the status comes from the body alone: 403 for a
    // path that leaves the media folder, 400 for a wrong type. In the first case MEDIA/My
    // Idea/../../zephrahold_config.json leads to the config file written above, so the refusal is
    // not for want of a file.
    struct Case {
        const char* body;
        int status;
    };
    for (const Case& c :
         {Case{R"({"idea": "My Idea", "files": ["../../zephrahold_config.json"]})", 403},
          Case{R"({"idea": "..", "files": ["x"]})", 403}, Case{R"({"idea": 5, "files": []})", 400},
          Case{R"({"idea": "My Idea", "files": "x"})", 400},
          Case{R"({"idea": "My Idea", "files": [1]})", 400}}) {
        const http::Response r =
            run("POST", "/api/media/links",
                {{"Authorization", "Bearer server-token"}, {"Content-Type", "application/json"}},
                c.body);
        EXPECT_EQ(static_cast<int>(r.status), c.status) << c.body;
    }
}
