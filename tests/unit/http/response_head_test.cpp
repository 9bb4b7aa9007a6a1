// The status line and header block the connection writes for answers held in memory.
#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "http/cors.h"
#include "http/response_head.h"

using namespace zephra::http;

namespace {

Response withHeaders(unsigned status,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    Response r;
    r.status = static_cast<bhttp::status>(status);
    r.headers = std::move(headers);
    return r;
}

}  // namespace

TEST(ResponseHead, StatusLineHeadersConnectionAndLength) {
    struct Case {
        const char* name;
        Response res;
        unsigned version;
        bool keepAlive;
        std::optional<std::uint64_t> length;
        std::string expected;
    };
    const Case cases[] = {
        {"kept-alive 1.1 needs no Connection header",
         withHeaders(200, {{"Content-Type", "application/json"}}), 11, true, 52,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52\r\n\r\n"},
        {"1.1 closing says so", withHeaders(404, {{"Content-Type", "text/plain"}}), 11, false, 15,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n"
         "Content-Length: 15\r\n\r\n"},
        {"1.0 kept alive says so", withHeaders(200), 10, true, 0,
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
        {"1.0 closing is the default", withHeaders(200), 10, false, 3,
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n"},
        {"the handler's framing headers are the connection's to decide",
         withHeaders(401, {{"connection", "close"},
                           {"Content-Length", "999"},
                           {"Transfer-Encoding", "chunked"},
                           {"Content-Type", "application/json"}}),
         11, false, 2,
         "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: 2\r\n\r\n"},
        {"no length without one", withHeaders(304, {{"ETag", "\"r-1\""}}), 11, true, std::nullopt,
         "HTTP/1.1 304 Not Modified\r\nETag: \"r-1\"\r\n\r\n"},
        {"a JSON answer's type is written without a header entry",
         jsonResponse(boost::json::object{{"a", 1}}, 201), 11, true, 7,
         "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n"},
    };
    for (const auto& c : cases) {
        std::string out = "kept";  // appended to, never replaced
        appendResponseHead(out, c.res, c.version, c.keepAlive, c.length);
        EXPECT_EQ(out, "kept" + c.expected) << c.name;
    }
}

// The static Content-Type of the common answers and a header entry never both go out.
TEST(ResponseHead, SetHeaderReplacesTheStaticContentType) {
    Response r = jsonResponse(boost::json::object{});
    EXPECT_EQ(r.header("content-type"), "application/json");
    r.setHeader("content-type", "text/html");
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    std::string out;
    appendResponseHead(out, r, 11, true, 0);
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\nContent-Length: 0\r\n\r\n");
}

TEST(ResponseHead, BodylessStatuses) {
    for (unsigned code : {100u, 101u, 204u, 304u}) {
        EXPECT_TRUE(isBodylessStatus(static_cast<bhttp::status>(code))) << code;
    }
    for (unsigned code : {200u, 201u, 205u, 301u, 400u, 500u}) {
        EXPECT_FALSE(isBodylessStatus(static_cast<bhttp::status>(code))) << code;
    }
}

// What the connection writes must read back as the same answer through an HTTP parser.
TEST(ResponseHead, ParsesBackWithCorsBlock) {
    Response r =
        withHeaders(503, {{"Content-Type", "application/json"}, {"Vary", "Accept-Encoding"}});
    addCorsHeaders(r);
    std::string out;
    appendResponseHead(out, r, 11, true, 0);
    bhttp::response_parser<bhttp::empty_body> parser;
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(out), ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << out;
    ASSERT_TRUE(parser.is_header_done());
    const auto& msg = parser.get();
    EXPECT_EQ(msg.result_int(), 503u);
    EXPECT_EQ(msg.reason(), "Service Unavailable");
    EXPECT_TRUE(msg.keep_alive());
    EXPECT_EQ(msg[bhttp::field::content_type], "application/json");
    EXPECT_EQ(msg[bhttp::field::vary], "Accept-Encoding");
    for (const auto& [name, value] : corsHeaders()) {
        EXPECT_EQ(msg[name], value) << name;
        EXPECT_EQ(r.header(name), value) << name;
    }
    EXPECT_EQ(msg[bhttp::field::content_length], "0");
}
