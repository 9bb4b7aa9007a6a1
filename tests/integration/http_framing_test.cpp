// How answers are framed on the wire: the status line and version, Connection, Content-Length,
// bodies sent with the header block or after it, and headers that arrive in pieces.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace asio = boost::asio;

namespace {

// The header block of the first answer in reply, and what follows it.
std::pair<std::string, std::string> splitAnswer(const std::string& reply) {
    // The first blank line ends the header block. The head keeps the CRLF of its last field (end +
    // 2) because hasLine looks for a CRLF after the line, so the last field could not be found
    // without it. The body starts at end + 4, past the blank line.
    const size_t end = reply.find("\r\n\r\n");
    // A reply without a blank line comes back whole as the head with an empty body, so the failure
    // messages still show what arrived.
    if (end == std::string::npos) return {reply, {}};
    return {reply.substr(0, end + 2), reply.substr(end + 4)};
}

// The CRLF on both sides makes this a whole-line match: "Content-Length: 1" does not match a line
// "Content-Length: 15". The status line has no CRLF before it, so it is never found here. Case and
// spacing must match exactly.
bool hasLine(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace

TEST(HttpFraming, StatusLineConnectionAndLengthFollowTheRequest) {
    ServerProcess server;
    // This answer is the yardstick for the cases below, both for the Content-Length value and for
    // the body. If it were empty, a missing body would pass as a correct one, hence the assertion
    // that follows.
    const std::string ping = server.get("/api/ping", false).body;
    ASSERT_FALSE(ping.empty());
    const std::string length = "Content-Length: " + std::to_string(ping.size());
    struct Case {
        const char* name;
        std::string request;
        std::string statusLine;
        std::vector<std::string> lines;   // header lines that must be there
        std::vector<std::string> absent;  // header names that must not
        bool body;
    };
    // Each request asks to close or is a plain 1.0 request, so one answer is all that should come
    // back and what follows its header can be compared whole.
    const Case cases[] = {
        {"1.1 asking to close",
         "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Connection: close", length, "Access-Control-Allow-Origin: *"},
         {},
         true},
        {"1.0 closes by default",
         "GET /api/ping HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK",
         {length},
         {"Connection:"},
         true},
        {"HEAD gets the length without the body",
         "HEAD /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK",
         {length},
         {},
         false},
        {"204 has neither length nor body",
         "OPTIONS /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 204 No Content",
         {"Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS"},
         {"Content-Length:"},
         false},
    };
    for (const auto& c : cases) {
        const auto [head, rest] = splitAnswer(rawExchange(server.port(), c.request));
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test.
        EXPECT_EQ(head.rfind(c.statusLine + "\r\n", 0), 0u) << c.name << "\n" << head;
        for (const auto& line : c.lines) EXPECT_TRUE(hasLine(head, line)) << c.name << ": " << line;
        for (const auto& name : c.absent)
            EXPECT_EQ(head.find("\r\n" + name), std::string::npos) << c.name << ": " << name;
        // Equality also catches stray bytes after the body. For HEAD the header announces
        // ping.size() bytes, yet nothing may follow it.
        EXPECT_EQ(rest, c.body ? ping : std::string()) << c.name;
    }
}

TEST(HttpFraming, Http10KeepAliveIsHonoured) {
    ServerProcess server;
    // Both requests go out together. The first asks to keep the connection and the second, a bare
    // 1.0 request, lets it close, so a second answer can come only if the first request left the
    // connection open.
    const std::string reply = rawExchange(server.port(),
                                          "GET /api/ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                          "GET /api/ping HTTP/1.0\r\n\r\n");
    const size_t first = reply.find("HTTP/1.0 200 OK\r\n");
    // Starting one past the first match keeps the search from finding the same status line again.
    const size_t second = reply.find("HTTP/1.0 200 OK\r\n", first + 1);
    ASSERT_NE(first, std::string::npos) << reply;
    ASSERT_NE(second, std::string::npos) << reply;
    // Cuts out the first answer's header alone, so that a field of the second answer cannot
    // satisfy the check. The + 2 keeps the last CRLF for hasLine: with first at 0 and the blank
    // line found at 100, 102 characters are taken.
    const std::string firstHead = reply.substr(first, reply.find("\r\n\r\n", first) - first + 2);
    EXPECT_TRUE(hasLine(firstHead, "Connection: keep-alive")) << firstHead;
}

// A body too large to travel with the header block is sent after it, whole.
TEST(HttpFraming, LargeBodyFollowsTheHeaderWhole) {
    ServerProcess server;
    const std::string reply = rawExchange(
        server.port(), "GET /api/openapi.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto [head, body] = splitAnswer(reply);
    ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    ASSERT_GT(body.size(), 16u * 1024) << "the document should be larger than a small answer";
    // The announced length is compared with the bytes that really arrived, so a body cut short
    // fails here.
    EXPECT_TRUE(hasLine(head, "Content-Length: " + std::to_string(body.size()))) << head;
    EXPECT_EQ(body.front(), '{');
    // The last character that is not white space must be the last closing brace. Together with the
    // opening brace above, this shows that both ends of the document arrived.
    EXPECT_EQ(body.find_last_not_of(" \r\n\t"), body.rfind('}'));
}

// A header that arrives in two pieces, the second after a pause, is read whole.
TEST(HttpFraming, HeaderSplitAcrossWritesIsAnswered) {
    ServerProcess server;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // The cut falls inside the field name Host, so the server can't treat the first piece as
    // complete lines.
    asio::write(socket, asio::buffer(std::string("GET /api/ping HTTP/1.1\r\nHo")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    asio::write(socket, asio::buffer(std::string("st: x\r\nConnection: close\r\n\r\n")));
    std::string reply;
    boost::system::error_code ec;
    // The error code overload is used because the server's close ends the read with an end-of-file
    // error, which the other overload would throw. The text collected up to then is what gets
    // checked.
    asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"status\":\"ok\""), std::string::npos) << reply;
}
