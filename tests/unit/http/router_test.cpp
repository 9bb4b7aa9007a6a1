// Route patterns and the ordered router.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "http/path_pattern.h"
#include "http/router.h"
#include "support/fake_request.h"

using namespace zephra;
using namespace zephra::http;
using zephra::test::makeRequest;
using zephra::test::runAwaitable;

TEST(PathPattern, MatchesWholePathsAndCapturesInOrder) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        std::vector<std::string> captures;
    };
    const Case cases[] = {
        {"/api/ping", "/api/ping", true, {}},
        {"/api/ping", "/api/ping/", false, {}},
        {"/api/ping", "/api/pings", false, {}},
        {"/api/ping", "/api", false, {}},
        {"/", "/", true, {}},
        {"/", "", false, {}},
        {"/api/jobs/<id>", "/api/jobs/42", true, {"42"}},
        {"/api/jobs/<id>", "/api/jobs/", false, {}},
        {"/api/jobs/<id>", "/api/jobs/4/2", false, {}},
        {"/api/jobs/<id>/retry", "/api/jobs/7/retry", true, {"7"}},
        {"/api/jobs/<id>/retry", "/api/jobs/retry", false, {}},
        {"/api/groups/<id>/members/<uid>", "/api/groups/g1/members/u%202", true, {"g1", "u%202"}},
        {"/api/media/<idea|.+>", "/api/media/My%20Idea", true, {"My%20Idea"}},
        {"/api/media/<idea|.+>", "/api/media/a/b/c", true, {"a/b/c"}},
        {"/api/media/<idea|.+>", "/api/media/", false, {}},
        {"/media/<path|.+>", "/media/x/y.png", true, {"x/y.png"}},
        {"/<path|.+>", "/app.css", true, {"app.css"}},
        {"/<path|.+>", "/", false, {}},
        {"/<path|.+>", "/a/b/../c", true, {"a/b/../c"}},
        {"/x/<a|.+>/y/<b>", "/x/1/y/2/y/3", true, {"1/y/2", "3"}},
    };
    for (const auto& c : cases) {
        PathPattern p(c.pattern);
        std::vector<std::string> captures;
        EXPECT_EQ(p.match(c.path, captures), c.matches) << c.pattern << " vs " << c.path;
        if (c.matches) {
            EXPECT_EQ(captures, c.captures) << c.pattern << " vs " << c.path;
        }
    }
    EXPECT_THROW(PathPattern("/a/<b"), std::invalid_argument);
    EXPECT_THROW(PathPattern("/a/<b|[0-9]+>"), std::invalid_argument);
}

namespace {

Handler answer(std::string text) {
    return [text](Request& req) -> boost::asio::awaitable<Response> {
        std::string body = text;
        for (const auto& p : req.params) body += ":" + p;
        co_return textResponse(200, body);
    };
}

Router sampleRouter() {
    Router r;
    r.add({"GET", "/api/sync/status", Access::Token, answer("sync")});
    r.add({"GET", "/api/jobs/<id>", Access::Token, answer("job")});
    r.add({"POST", "/api/jobs/<id>/retry", Access::Token, answer("retry")});
    r.add({"DELETE", "/api/users/<id>", Access::Session, answer("delete-user")});
    r.add({"GET", "/<path|.+>", Access::Public, answer("catch-all")});
    return r;
}

Response dispatch(const Router& router, const std::string& method, const std::string& target) {
    auto fake = makeRequest(method, target);
    return runAwaitable(router.dispatch(fake.request));
}

}  // namespace

TEST(Router, FirstMatchingRouteInOrderAnswers) {
    Router router = sampleRouter();
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/api/sync/status", 200, "sync"},
        {"GET", "/api/sync/status?x=1", 200, "sync"},
        {"GET", "/api/jobs/12", 200, "job:12"},
        {"HEAD", "/api/jobs/12", 200, "job:12"},
        {"POST", "/api/jobs/12/retry", 200, "retry:12"},
        {"GET", "/api/jobs/12/retry", 200, "catch-all:api/jobs/12/retry"},
        {"DELETE", "/api/users/u1", 200, "delete-user:u1"},
        {"GET", "/no-such-page", 200, "catch-all:no-such-page"},
        {"POST", "/no-such-route", 404, "Route not found"},
        {"PUT", "/api/jobs/12", 404, "Route not found"},
        {"get", "/api/jobs/12", 404, "Route not found"},
        {"GET", "/", 404, "Route not found"},
    };
    for (const auto& c : cases) {
        Response r = dispatch(router, c.method, c.target);
        EXPECT_EQ(static_cast<unsigned>(r.status), c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
    Response missing = dispatch(router, "POST", "/nothing");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Router, TargetsAreSplitIntoEncodedPathAndDecodedQuery) {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    ASSERT_TRUE(parseTarget("/api/media/My%20Idea?token=a%2Bb&x&y=1+2", path, query));
    EXPECT_EQ(path, "/api/media/My%20Idea");
    ASSERT_EQ(query.size(), 3u);
    EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"token", "a+b"}));
    EXPECT_EQ(query[1].first, "x");
    EXPECT_EQ(query[2].first, "y");
    ASSERT_TRUE(parseTarget("http://host:1/api/ping?a=b", path, query));
    EXPECT_EQ(path, "/api/ping");
    EXPECT_FALSE(parseTarget("", path, query));
    EXPECT_FALSE(parseTarget("*", path, query));
    EXPECT_FALSE(parseTarget("/bad%zzpath", path, query));
    EXPECT_EQ(percentDecode("My%20Idea").value(), "My Idea");
    EXPECT_FALSE(percentDecode("%G1").has_value());
}

// Paths of plain characters skip the full parse: for every byte in the middle of a path, the
// result must be the full parse's (accepted with the same path, or refused), and a query left
// from an earlier target must not survive.
TEST(Router, EveryByteInAPathIsJudgedAsTheFullParseJudgesIt) {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    for (int byte = 0; byte < 256; ++byte) {
        std::string target = "/api/a";
        target += static_cast<char>(byte);
        target += "b/";
        ASSERT_TRUE(parseTarget("/earlier?left=over", path, query));
        const auto full = boost::urls::parse_origin_form(target);
        const bool accepted = parseTarget(target, path, query);
        ASSERT_EQ(accepted, full.has_value()) << "byte " << byte;
        if (!accepted) continue;
        EXPECT_EQ(path, std::string(full->encoded_path())) << "byte " << byte;
        EXPECT_EQ(query.size(), full->params().size()) << "byte " << byte;
    }
    for (const char* target : {"/", "//", "/api/mode", "/x:y@z!$&'()*+,;=~._-"}) {
        ASSERT_TRUE(parseTarget(target, path, query)) << target;
        EXPECT_EQ(path, target);
        EXPECT_TRUE(query.empty());
    }
}
