// Request bodies a client frames wrongly: bad chunk sizes, chunks that do not match their data,
// unknown transfer codings and bodies cut short are the client's error (400, 501 for a coding the
// server does not know), never a 500; and a JSON body larger than the limit is refused from its
// Content-Length before any of it is read.
#include <gtest/gtest.h>

#include <chrono>

#include "support/server_process.h"

using namespace zephra::test;

namespace {

std::string head(const ServerProcess& server, const std::string& target,
                 const std::string& fields) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           server.token() + "\r\n" + fields + "\r\n";
}

unsigned statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(reply.substr(9, 3)));
}

std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

}  // namespace

TEST(BodyFraming, MalformedBodiesAreClientErrors) {
    ServerProcess server;
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct Case {
        const char* what;
        std::string framing;  // the header lines that say how the body is framed
        std::string body;
        unsigned status;
    };
    const Case cases[] = {
        {"chunk size not hex", chunked, "zz\r\n{}\r\n0\r\n\r\n", 400},
        {"negative chunk size", chunked, "-2\r\n{}\r\n0\r\n\r\n", 400},
        {"overflowing chunk size", chunked, "10000000000000000\r\n{}\r\n0\r\n\r\n", 400},
        {"chunk shorter than its size", chunked, "a\r\n{}\r\n0\r\n\r\n", 400},
        {"chunk longer than its size", chunked, "1\r\n{}\r\n0\r\n\r\n", 400},
        {"no last chunk", chunked, "2\r\n{}\r\n", 400},
        {"body cut short", "Content-Length: 100\r\n", "{\"filename\": ", 400},
        {"unknown transfer coding", "Transfer-Encoding: gzip\r\n", "{}", 501},
        {"unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n",
         "2\r\n{}\r\n0\r\n\r\n", 501},
    };
    const std::pair<const char*, const char*> routes[] = {
        {"/api/drafts/save", "application/json"},
        {"/api/media/upload", "multipart/form-data; boundary=b"},
    };
    for (const auto& c : cases) {
        for (const auto& [target, type] : routes) {
            const std::string fields = "Content-Type: " + std::string(type) + "\r\n" + c.framing;
            const std::string reply =
                rawExchange(server.port(), head(server, target, fields) + c.body, 5000, true);
            EXPECT_EQ(statusOf(reply), c.status) << c.what << " " << target << ":\n" << reply;
            EXPECT_NE(bodyOf(reply).find("\"error\""), std::string::npos) << c.what << reply;
        }
    }
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}

TEST(BodyFraming, OversizedJsonBodyIsRefusedBeforeItIsRead) {
    ServerProcess server;
    for (const char* target : {"/api/drafts/save", "/api/import", "/api/config"}) {
        // Only the head is sent: the answer must come without waiting for the gigabyte.
        const auto started = std::chrono::steady_clock::now();
        const std::string reply =
            rawExchange(server.port(),
                        head(server, target,
                             "Content-Type: application/json\r\nContent-Length: 1000000000\r\n"),
                        5000);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << target;
        EXPECT_EQ(statusOf(reply), 413u) << target << ":\n" << reply;
        EXPECT_NE(bodyOf(reply).find("{\"error\":"), std::string::npos) << reply;
        // With Expect: 100-continue the client is told no before it sends anything.
        const std::string expect =
            rawExchange(server.port(),
                        head(server, target,
                             "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: 1000000000\r\n"),
                        5000);
        EXPECT_EQ(statusOf(expect), 413u) << target << ":\n" << expect;
    }
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}
