// Links kept as bookmarks, below the pipeline: what is read out of a page's HTML, the fetch with
// its limits against a loopback server, and the address policy that keeps a link from making the
// server probe its own network (checked on the address a name resolves to).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <boost/asio/this_coro.hpp>

#include "net/http_client.h"
#include "net/web_page.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"

using namespace zephra;
using zephra::test::LoopbackHttpServer;
using zephra::test::LoopbackRoute;
using zephra::test::runAwaitable;
namespace asio = boost::asio;

namespace {

// Each part checks one rule of the reader: the title has runs of spaces and a line break, the
// style, script, navigation, form and footer must not reach the text, and the article mixes inline
// tags, a non-breaking space, a line break tag and a list.
const char* const kArticle = R"(<!doctype html>
<html><head>
<meta charset="utf-8">
<title>  Solar   bikes
 for everyone </title>
<meta name="description" content="How a  small shop builds solar bikes.">
<style>body { color: red }</style>
<script>var tracking = "do not keep";</script>
</head>
<body>
<header><nav><a href="/">Home</a> <a href="/shop">Shop</a></nav></header>
<article>
<h1>Solar bikes</h1>
<p>The first <b>solar</b> bike was built in a garage.</p>
<p>It charges while&nbsp;parked.<br>No cables needed.</p>
<ul><li>Light</li><li>Cheap</li></ul>
<form><button>Subscribe</button></form>
</article>
<footer>Copyright nobody</footer>
</body></html>)";

// The address and limits are parameters of the coroutine and not captures, so they live in its own
// frame and do not depend on the lambda object. The client is created inside because it needs the
// executor that runs the coroutine, and it lives until the fetch has ended.
WebPage fetchPage(std::string url, WebPageLimits limits) {
    return runAwaitable([](std::string u, WebPageLimits l) -> asio::awaitable<WebPage> {
        HttpClient client(co_await asio::this_coro::executor, "Zephrahold-Test");
        co_return co_await fetchWebPage(client, std::move(u), l);
    }(std::move(url), limits));
}

// Hands back the error itself, so a test can check its kind and its message. An exception of
// another type passes through and fails the test.
HttpError fetchFailure(std::string url, WebPageLimits limits) {
    try {
        fetchPage(std::move(url), limits);
    } catch (const HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    // ADD_FAILURE does not leave the function, so a value is still needed here; the test has
    // already been marked as failed.
    return HttpError("none");
}

// The test server is on loopback, which the default limits refuse, so the fetches that should get
// through start from these.
WebPageLimits privateAllowed() {
    WebPageLimits limits;
    limits.allowPrivateAddresses = true;
    return limits;
}

}  // namespace

TEST(WebPage, ReadsTitleDescriptionAndMainText) {
    const WebPage page = pageFromHtml(kArticle);
    EXPECT_EQ(page.title, "Solar bikes for everyone");
    EXPECT_EQ(page.description, "How a small shop builds solar bikes.");
    // Blocks are separated by one empty line, and the <br> and each list item count as a break
    // too. The bold tag does not split its sentence, and the non-breaking space comes out as an
    // ordinary one.
    EXPECT_EQ(page.text,
              "Solar bikes\n\nThe first solar bike was built in a garage.\n\nIt charges while "
              "parked.\n\nNo cables needed.\n\nLight\n\nCheap");
}

TEST(WebPage, FallsBackThroughOtherElements) {
    const struct {
        const char* name;
        std::string html;
        std::string title, description, text;
    } cases[] = {
        {"og tags, main without article",
         R"(<html><head><meta property="og:title" content="OG title">)"
         R"(<meta property="og:description" content="OG text"></head>)"
         R"(<body><nav>menu</nav><main><p>Inside main</p></main><p>outside</p></body></html>)",
         "OG title", "OG text", "Inside main"},
        {"body only, no head at all", "<p>Just a paragraph</p><aside>ad</aside>", "", "",
         "Just a paragraph"},
        {"broken markup still parses", "<p>unclosed <b>bold <i>text<div>next", "", "",
         "unclosed bold text\n\nnext"},
        {"Latin-1 bytes", "<title>Caf\xE9</title><body>cr\xE8me</body>", "Caf\xC3\xA9", "",
         "cr\xC3\xA8me"},
        {"empty", "", "", "", ""},
    };
    // The cases show the order of preference: og tags stand in for a missing title and
    // description, and text outside <main> is dropped once there is one. In the Latin-1 case the
    // byte E9 is not valid UTF-8 where it stands, so it is read as U+00E9 and comes out as the two
    // bytes C3 A9.
    for (const auto& c : cases) {
        const WebPage page = pageFromHtml(c.html);
        EXPECT_EQ(page.title, c.title) << c.name;
        EXPECT_EQ(page.description, c.description) << c.name;
        EXPECT_EQ(page.text, c.text) << c.name;
    }
}

TEST(WebPage, FetchReadsHtmlAndPlainTextAndKeepsTheFinalAddress) {
    LoopbackHttpServer server;
    LoopbackRoute html;
    html.body = kArticle;
    html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server.set("/article", html);
    server.redirect("/short", "/article");
    LoopbackRoute text;
    text.body = "  plain notes \n";
    text.headers = {{"Content-Type", "text/plain"}};
    server.set("/notes.txt", text);
    LoopbackRoute pdf;
    pdf.body = "%PDF-1.4 ...";
    pdf.headers = {{"Content-Type", "application/pdf"}};
    server.set("/paper.pdf", pdf);

    const WebPage page = fetchPage(server.url("/short"), privateAllowed());
    // The address after the redirect is reported, not the one asked for, so a bookmark names the
    // page that was really read.
    EXPECT_EQ(page.url, server.url("/article"));
    EXPECT_EQ(page.title, "Solar bikes for everyone");
    // The charset part of the header is cut off, so callers can compare the bare type.
    EXPECT_EQ(page.mediaType, "text/html");
    // The size counts the bytes of the body as received, markup included, and not the length of
    // the extracted text.
    EXPECT_EQ(page.size, std::string(kArticle).size());

    const WebPage notes = fetchPage(server.url("/notes.txt"), privateAllowed());
    EXPECT_EQ(notes.text, "plain notes");
    EXPECT_EQ(notes.mediaType, "text/plain");
    // A type that cannot be read as text is no error: the page comes back with its type and with
    // empty title and text.
    const WebPage paper = fetchPage(server.url("/paper.pdf"), privateAllowed());
    EXPECT_EQ(paper.mediaType, "application/pdf");
    EXPECT_TRUE(paper.text.empty());
    EXPECT_TRUE(paper.title.empty());
}

TEST(WebPage, FetchLimits) {
    LoopbackHttpServer server;
    server.serve("/big", std::string(2000, 'x'));
    LoopbackRoute slow;
    slow.body = "late";
    slow.delay = std::chrono::milliseconds(3000);
    server.set("/slow", slow);

    WebPageLimits small = privateAllowed();
    // The body has 2000 bytes against a limit of 1000, so the fetch fails as a whole instead of
    // returning the first half.
    small.maxBytes = 1000;
    EXPECT_EQ(fetchFailure(server.url("/big"), small).kind(), HttpError::Kind::TooLarge);
    WebPageLimits quick = privateAllowed();
    // The answer takes 3000 ms and the limit is 300 ms; the wide gap keeps a slow machine from
    // changing the outcome.
    quick.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(fetchFailure(server.url("/slow"), quick).kind(), HttpError::Kind::Timeout);
    const HttpError missing = fetchFailure(server.url("/nothing"), privateAllowed());
    EXPECT_EQ(missing.kind(), HttpError::Kind::Status);
    EXPECT_STREQ(missing.what(), "The server answered HTTP 404");
}

TEST(WebPage, PrivateAddressesOnlyWhenAllowed) {
    LoopbackHttpServer server;
    server.serve("/article", kArticle);
    // By number and by a name that resolves to loopback: the resolved address is what counts.
    for (const std::string& url :
         {server.url("/article"),
          "http://localhost:" + std::to_string(server.port()) + "/article"}) {
        const HttpError refused = fetchFailure(url, WebPageLimits{});
        EXPECT_EQ(refused.kind(), HttpError::Kind::Refused) << url;
        EXPECT_NE(std::string(refused.what()).find("loopback or private address"),
                  std::string::npos)
            << refused.what();
    }
    // Refused before any byte was sent; allowed, the same page is read.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fetchPage(server.url("/article"), privateAllowed()).title,
              "Solar bikes for everyone");
}

TEST(WebPage, WhichAddressesArePublic) {
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"127.0.0.1", false},
        {"127.5.6.7", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"2001:4860:4860::8888", true},
    };
    for (const auto& c : cases) {
        // sockaddr_storage is large enough and suitably aligned for both families. It starts as
        // zeros, so the port and the other fields not set below are 0.
        sockaddr_storage storage{};
        if (std::string_view(c.address).find(':') != std::string_view::npos) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            // inet_pton returns 1 only for a well-formed address, so a typing error in the table
            // stops the test instead of checking an all-zero address.
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1) << c.address;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4->sin_addr), 1) << c.address;
        }
        EXPECT_EQ(isPublicAddress(reinterpret_cast<const sockaddr*>(&storage)), c.isPublic)
            << c.address;
    }
}
