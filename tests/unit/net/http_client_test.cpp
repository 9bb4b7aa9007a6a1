// The outbound HTTP client against a real loopback server: bodies, headers, POST, redirects and
// their credentials, time limits, refused addresses, concurrent calls, and the loop staying free.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "net/http_client.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"

using namespace zephra;
using zephra::test::LoopbackHttpServer;
using zephra::test::LoopbackRoute;
using zephra::test::runAwaitable;
namespace asio = boost::asio;

namespace {

// Sends one request through a fresh client and blocks until it is answered. The client is made
// inside the coroutine because it needs the executor the coroutine runs on. The request is passed
// as a parameter, which places it in the coroutine's own frame. Errors from send come out of this
// call, which the EXPECT_THROW checks rely on.
HttpResponse fetch(HttpRequest request) {
    return runAwaitable([](HttpRequest r) -> asio::awaitable<HttpResponse> {
        HttpClient client(co_await asio::this_coro::executor, "Zephrahold-Test");
        co_return co_await client.send(std::move(r));
    }(std::move(request)));
}

// Sets only the address; tests change limits, headers or policy on the returned request where they
// need to.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

}  // namespace

TEST(HttpClient, GetReturnsStatusHeadersAndBody) {
    LoopbackHttpServer server;
    LoopbackRoute route;
    route.status = 201;
    route.body = "hello there";
    route.headers = {{"Content-Type", "text/plain"}, {"X-Thing", "a b"}};
    server.set("/hello", route);

    // The route is registered without the query, yet the request must reach it and the server must
    // see the query in the target.
    HttpRequest request = get(server.url("/hello?x=1"));
    request.headers = {{"Accept", "text/plain"}, {"X-Custom", "yes"}};
    const HttpResponse r = fetch(request);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "hello there");
    // Names are asked for in a different case from the one the server sent, since header names
    // ignore case.
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.header("X-THING"), "a b");
    // "hello there" is 11 bytes long.
    EXPECT_EQ(r.contentLength, 11u);
    EXPECT_EQ(r.url, server.url("/hello?x=1"));

    const auto seen = server.requestsTo("/hello");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/hello?x=1");
    EXPECT_EQ(seen[0].header("user-agent"), "Zephrahold-Test");
    EXPECT_EQ(seen[0].header("x-custom"), "yes");
}

TEST(HttpClient, PostJsonSendsBodyAndContentType) {
    LoopbackHttpServer server;
    server.serve("/api", R"({"ok":true})");
    const HttpHeaders headers = {{"Authorization", "Bearer k"}};
    // The lambda captures by reference and is itself a temporary. That holds because runAwaitable
    // returns only once the response is there, within this same statement.
    const HttpResponse r = runAwaitable([&]() -> asio::awaitable<HttpResponse> {
        HttpClient client(co_await asio::this_coro::executor, "Zephrahold-Test");
        co_return co_await client.postJson(server.url("/api"), R"({"q":"ünïcode"})", headers);
    }());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    const auto seen = server.requestsTo("/api");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The non-ASCII letters must arrive byte for byte.
    EXPECT_EQ(seen[0].body, R"({"q":"ünïcode"})");
    // The caller passed only Authorization, so postJson adds the content type beside the given
    // headers.
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
}

TEST(HttpClient, FollowsRedirectsUpToTheLimitThenReturnsTheRedirect) {
    LoopbackHttpServer server;
    // One target is a bare path and the other a full address, so both forms of Location are
    // followed.
    server.redirect("/a", "/b", 301);
    server.redirect("/b", server.url("/c"), 307);
    server.serve("/c", "landed");
    HttpResponse r = fetch(get(server.url("/a")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "landed");
    // The response reports the address that finally answered, not the one first asked for.
    EXPECT_EQ(r.url, server.url("/c"));

    // One hop allowed: the second redirect comes back as it is, its body discarded.
    HttpRequest limited = get(server.url("/a"));
    // The hop from /a to /b uses up the allowance, so the 307 from /b is what the caller gets.
    limited.maxRedirects = 1;
    r = fetch(limited);
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.header("Location"), server.url("/c"));

    // A redirect without Location is an answer like any other.
    LoopbackRoute bare;
    bare.status = 302;
    server.set("/bare", bare);
    EXPECT_EQ(fetch(get(server.url("/bare"))).status, 302);
}

TEST(HttpClient, RedirectToAnotherHostDropsCredentials) {
    LoopbackHttpServer first;
    // Both servers run at once on the loopback address, so they differ by port, and that alone
    // must count as another host.
    LoopbackHttpServer second;
    second.serve("/there", "ok");
    first.serve("/here", "ok");
    first.redirect("/same", "/here");
    first.redirect("/away", second.url("/there"));

    // /same ends on the first server and /away on the second, with identical headers, so any
    // difference in what arrives comes from the redirect.
    for (const char* path : {"/same", "/away"}) {
        HttpRequest r = get(first.url(path));
        r.headers = {{"Authorization", "Bearer secret"}, {"X-Api-Key", "k"}, {"Accept", "*/*"}};
        EXPECT_EQ(fetch(r).status, 200);
    }
    const auto here = first.requestsTo("/here");
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].header("authorization"), "Bearer secret");
    const auto there = second.requestsTo("/there");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].header("authorization"), "");
    EXPECT_EQ(there[0].header("x-api-key"), "");
    // Only the credentials are held back; ordinary headers still travel to the new host.
    EXPECT_EQ(there[0].header("accept"), "*/*");
}

TEST(HttpClient, AddressPolicy) {
    struct Case {
        const char* url;
        bool httpsOnlyRemote;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/x", true, true}, {"http://127.0.0.1:8080/x", true, true},
        {"http://127.9.9.9/x", true, true},    {"http://localhost/x", true, true},
        {"http://[::1]:99/x", true, true},     {"http://example.org/x", true, false},
        {"http://10.0.0.1/x", true, false},    {"http://[::2]/x", true, false},
        {"http://example.org/x", false, true}, {"ftp://127.0.0.1/x", false, false},
        {"file:///etc/passwd", false, false},  {"not a url", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAllowedUrl(c.url, c.httpsOnlyRemote), c.allowed) << c.url;
    }
}

TEST(HttpClient, RefusedAddressAndRedirectAreErrors) {
    HttpRequest remote = get("http://203.0.113.9/file");
    remote.httpsOnlyRemote = true;
    EXPECT_THROW(fetch(remote), HttpError);

    LoopbackHttpServer server;
    server.redirect("/out", "http://203.0.113.9/file");
    // The first address is loopback and passes the policy, so the refusal can only come from
    // checking the redirect's target as well.
    HttpRequest viaRedirect = get(server.url("/out"));
    viaRedirect.httpsOnlyRemote = true;
    try {
        fetch(viaRedirect);
        FAIL() << "a redirect to plain http outside the machine must be refused";
    } catch (const HttpError& e) {
        // The message must name the refused target, which is why this is a try block and not
        // EXPECT_THROW.
        EXPECT_NE(std::string(e.what()).find("http://203.0.113.9/file"), std::string::npos);
    }
    HttpRequest ftp = get("ftp://127.0.0.1/x");
    EXPECT_THROW(fetch(ftp), HttpError);
}

TEST(HttpClient, ConnectionFailureAndTimeLimitAreErrors) {
    // The server is destroyed at the end of the inner block, leaving an address whose port nobody
    // listens on any more.
    std::string closedUrl;
    {
        LoopbackHttpServer gone;
        closedUrl = gone.url("/x");
    }
    EXPECT_THROW(fetch(get(closedUrl)), HttpError);

    LoopbackHttpServer server;
    LoopbackRoute slow;
    slow.body = "late";
    slow.delay = std::chrono::milliseconds(1500);
    server.set("/slow", slow);
    HttpRequest r = get(server.url("/slow"));
    r.timeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(fetch(r), HttpError);
    // The throw alone would not prove the limit works, as an error could also come after the late
    // answer. Ending before 1400 ms, with the answer due at 1500, shows that the 200 ms limit cut
    // the call short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST(HttpClient, SinkReceivesHeadFirstAndCanDeclineOrAbort) {
    LoopbackHttpServer server;
    server.serve("/data", std::string(200000, 'z'));
    LoopbackRoute missing;
    missing.status = 404;
    missing.body = "no such thing";
    server.set("/missing", missing);

    std::string received;
    long headStatus = 0;
    // Builds a sink that records into received and headStatus. accept is captured by value because
    // the sink is used after this lambda has returned and its parameter is gone.
    auto sinkFor = [&](bool accept) {
        BodySink sink;
        sink.onHead = [&, accept](const HttpResponse& head) {
            headStatus = head.status;
            // No piece of the body may arrive before the head, so received has to be empty
            // whenever a new call starts.
            EXPECT_TRUE(received.empty());
            return accept;
        };
        sink.onData = [&](std::string_view piece) { received.append(piece); };
        return sink;
    };
    auto run = [&](std::string url, BodySink sink) {
        return runAwaitable([&]() -> asio::awaitable<HttpResponse> {
            HttpClient client(co_await asio::this_coro::executor, "t");
            co_return co_await client.stream(get(url), std::move(sink));
        }());
    };
    HttpResponse r = run(server.url("/data"), sinkFor(true));
    EXPECT_EQ(headStatus, 200);
    EXPECT_EQ(received.size(), 200000u);
    // A streamed body goes to the sink only and is not collected in the response as well.
    EXPECT_TRUE(r.body.empty());

    // Without this the check in onHead would fail on the data left from the first call.
    received.clear();
    // Declining in onHead skips the body but is not an error: the caller still gets the response
    // with its 404.
    r = run(server.url("/missing"), sinkFor(false));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(headStatus, 404);
    EXPECT_TRUE(received.empty());

    // No onHead is set here, and the body must be delivered all the same for the failure to occur.
    BodySink failing;
    failing.onData = [](std::string_view) { throw std::runtime_error("disk full"); };
    try {
        run(server.url("/data"), std::move(failing));
        FAIL() << "the sink's failure must reach the caller";
    } catch (const std::runtime_error& e) {
        // The exact text shows that the sink's own message arrives unchanged.
        EXPECT_STREQ(e.what(), "disk full");
    }
}

TEST(HttpClient, CallsRunConcurrentlyWithoutHoldingTheLoop) {
    using namespace asio::experimental::awaitable_operators;
    LoopbackHttpServer server;
    LoopbackRoute slow;
    slow.body = "slow";
    slow.delay = std::chrono::milliseconds(400);
    server.set("/slow", slow);
    server.serve("/fast", "fast");

    asio::io_context io;
    int ticks = 0;
    bool done = false;
    // Counts 20 ms waits on the same loop as the calls; a call that blocked the thread would stop
    // the count. done needs no lock, since both coroutines run on the one thread inside io.run().
    auto ticker = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        while (!done) {
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::use_awaitable);
            ++ticks;
        }
    };
    auto calls = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
        HttpClient client(io.get_executor(), "t");
        // Starts both calls together and resumes when both have finished, with the results in the
        // order of the operands.
        auto [a, b] = co_await (client.send(get(server.url("/slow"))) &&
                                client.send(get(server.url("/fast"))));
        // Lets the ticker stop after its current wait; otherwise it would rearm its timer without
        // end and io.run() would not return.
        done = true;
        co_return std::make_pair(a.body, b.body);
    };
    // ticker and calls are named variables because their coroutines reach the captures through the
    // lambda objects, which must therefore live until io.run() is done.
    asio::co_spawn(io, ticker(), asio::detached);
    auto result = asio::co_spawn(io, calls(), asio::use_future);
    io.run();
    const auto [slowBody, fastBody] = result.get();
    EXPECT_EQ(slowBody, "slow");
    EXPECT_EQ(fastBody, "fast");
    // A 400 ms wait has room for about 20 ticks; asking for 5 leaves slack for a busy machine.
    EXPECT_GE(ticks, 5) << "the loop kept running timers while the calls waited";
}

TEST(HttpClient, CloseEndsCallsInFlight) {
    LoopbackHttpServer server;
    LoopbackRoute slow;
    slow.body = "late";
    slow.delay = std::chrono::milliseconds(2000);
    server.set("/slow", slow);
    asio::io_context io;
    // Lives outside the coroutine so that the timer's handler can close it while the call is still
    // waiting.
    HttpClient client(io.get_executor(), "t");
    auto call = asio::co_spawn(io, client.send(get(server.url("/slow"))), asio::use_future);
    // At 100 ms the call is still waiting for an answer due after 2000 ms.
    asio::steady_timer timer(io, std::chrono::milliseconds(100));
    timer.async_wait([&](boost::system::error_code) { client.close(); });
    io.run();
    // The loop has already ended, so get() does not wait; it rethrows the error with which the
    // closed call finished.
    EXPECT_THROW(call.get(), HttpError);
}
