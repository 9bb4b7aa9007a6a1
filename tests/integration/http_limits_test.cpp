// The limits that keep one client from holding the server: header size and count (431), the JSON
// body limit (413 before reading), the slow-header and idle time-outs, the connection cap that
// keeps /api/ping answering while thousands of idle sockets are held, and the event stream's
// own limit. Each limit is set small through the configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "support/event_stream_client.h"
#include "support/server_process.h"
#include "support/time_scale.h"

using namespace zephra::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

unsigned statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(reply.substr(9, 3)));
}

std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// A plain connected socket; -1 when the connection failed.
int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket connected from another loopback address (127.0.0.0/8 is all local), so one test can
// play several clients; -1 when the connection failed.
int connectFrom(const char* source, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// True when the server closed fd within the time (a read returns end of stream or an error).
bool closedWithin(int fd, std::chrono::milliseconds time) {
    const auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

std::string ping(std::uint16_t port) {
    return rawExchange(port, "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                       static_cast<int>(scaled(5000ms).count()));
}

std::string request(const ServerProcess& server, const std::string& extraFields) {
    return rawExchange(server.port(), "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                          extraFields + "\r\n");
}

}  // namespace

TEST(HttpLimits, HeaderSizeAndFieldCountAre431) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"max_header_bytes": 2048, "max_header_fields": 20}})";
    ServerProcess server(options);
    auto fields = [](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += "X-Field-" + std::to_string(i) + ": v\r\n";
        return s;
    };
    struct Case {
        const char* what;
        std::string fields;
        unsigned status;
    };
    const Case cases[] = {
        {"small", "X-A: b\r\n", 200},
        {"just under the size", "X-Big: " + std::string(1800, 'a') + "\r\n", 200},
        {"over the size", "X-Big: " + std::string(2100, 'a') + "\r\n", 431},
        {"18 fields and Host, Connection", fields(18), 200},  // 20 in all
        {"19 fields and Host, Connection", fields(19), 431},
    };
    for (const auto& c : cases) {
        const std::string reply = request(server, c.fields);
        EXPECT_EQ(statusOf(reply), c.status) << c.what << ":\n" << reply;
        if (c.status == 431) {
            EXPECT_EQ(bodyOf(reply), R"({"error":"Request header fields too large"})");
        }
    }
    // The defaults leave room for a large cookie but not for a flood.
    ServerProcess plain;
    EXPECT_EQ(statusOf(request(plain, "Cookie: " + std::string(16000, 'c') + "\r\n")), 200u);
    EXPECT_EQ(statusOf(request(plain, "Cookie: " + std::string(40000, 'c') + "\r\n")), 431u);
    EXPECT_EQ(statusOf(request(plain, fields(150))), 431u);
}

TEST(HttpLimits, JsonBodyLimitIsASetting) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"max_json_body_bytes": 1000}})";
    ServerProcess server(options);
    auto body = [](size_t size) {
        std::string prefix = R"({"filename": "A.md", "content": ")";
        return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
    };
    EXPECT_EQ(server.post("/api/drafts/save", body(1000)).status, 200u);
    auto over = server.post("/api/drafts/save", body(1001));
    EXPECT_EQ(over.status, 413u);
    EXPECT_EQ(over.body, R"({"error":"Request body too large: 1001 B exceeds limit of 1000 B"})");
    // Without a length the limit holds while the body is read.
    const std::string chunked =
        "POST /api/drafts/save HTTP/1.1\r\nHost: x\r\nAuthorization: "
        "Bearer " +
        server.token() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string big = body(1500);
    std::ostringstream framed;
    framed << std::hex << big.size() << "\r\n" << big << "\r\n0\r\n\r\n";
    EXPECT_EQ(statusOf(rawExchange(server.port(), chunked + framed.str())), 413u);
    // Uploads keep their own, larger limit.
    const std::string boundary = "b0undary";
    const std::string upload = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nI\r\n--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"f.bin\"\r\n\r\n" +
                               std::string(5000, 'u') + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(server
                  .request({"POST",
                            "/api/media/upload",
                            upload,
                            {{"Content-Type", "multipart/form-data; boundary=" + boundary}}})
                  .status,
              200u);
}

TEST(HttpLimits, SlowHeadersAndIdleConnectionsAreClosed) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"header_timeout_seconds": 2, "idle_timeout_seconds": 1}})";
    ServerProcess server(options);

    // One byte every 200 ms: the header would take 10 s; the server gives it 2.
    int slow = connectTo(server.port());
    ASSERT_GE(slow, 0);
    const std::string head = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: yes\r\n\r\n";
    const auto started = Clock::now();
    bool closed = false;
    for (char c : head) {
        if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1 || closedWithin(slow, 200ms)) {
            closed = true;
            break;
        }
    }
    const auto took = Clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 4s);
    ::close(slow);

    // A connection that never says anything gets the header time-out.
    int silent = connectTo(server.port());
    EXPECT_FALSE(closedWithin(silent, 1500ms));
    EXPECT_TRUE(closedWithin(silent, 2000ms));
    ::close(silent);

    // A kept-alive connection is closed after the idle time-out, not before.
    int kept = connectTo(server.port());
    const std::string get = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(kept, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    char buf[4096];
    ASSERT_GT(::recv(kept, buf, sizeof buf, 0), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::send(kept, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    ASSERT_GT(::recv(kept, buf, sizeof buf, 0), 0);  // still open after half the idle time
    EXPECT_TRUE(closedWithin(kept, 2500ms));
    ::close(kept);
}

// An upload must keep an average rate once the grace period (the header time-out) has passed: a
// trickle is cut with 408, while a pause that the bytes already sent pay for is fine.
TEST(HttpLimits, UploadBodiesMustKeepAMinimumRate) {
    ServerProcess::Options options;
    options.configJson =
        R"({"http": {"header_timeout_seconds": 2, "min_body_bytes_per_second": 1000}})";
    ServerProcess server(options);
    const std::string boundary = "b0undary";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nI\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"f.bin\"\r\n\r\n" +
                             std::string(20000, 'u') + "\r\n--" + boundary + "--\r\n";
    const std::string head =
        "POST /api/media/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
        "Bearer " +
        server.token() + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        size_t burst;                     // bytes sent at once after the header
        std::chrono::milliseconds step;   // then 20 bytes every step
        std::chrono::milliseconds pause;  // before the rest in one go (when step is 0)
        unsigned status;
    };
    const Case cases[] = {
        {"trickle of 80 B/s", 0, 250ms, 0ms, 408u},
        {"burst, then a pause the burst pays for", 19000, 0ms, 3000ms, 200u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        const std::string start = head + body.substr(0, c.burst);
        ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(start.size()));
        const auto began = Clock::now();
        size_t sent = c.burst;
        if (c.step.count() > 0) {
            // Trickle until the server answers (readable) or everything is sent.
            pollfd p{fd, POLLIN, 0};
            while (sent < body.size() && ::poll(&p, 1, static_cast<int>(c.step.count())) == 0) {
                if (::send(fd, body.data() + sent, 20, MSG_NOSIGNAL) != 20) break;
                sent += 20;
            }
        } else {
            std::this_thread::sleep_for(c.pause);
            const std::string rest = body.substr(sent);
            ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(rest.size()));
        }
        std::string reply;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
        ::close(fd);
        EXPECT_EQ(statusOf(reply), c.status) << reply;
        if (c.status == 408u) {
            EXPECT_LT(Clock::now() - began, 6s);
            EXPECT_EQ(bodyOf(reply),
                      R"({"error":"Failed to read request body: the body arrives too slowly"})");
        }
    }
    EXPECT_EQ(server.get("/api/ping").status, 200u);
}

TEST(HttpLimits, PingAnswersWhileThousandsOfIdleSocketsAreHeld) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> prefix;
    };
    const Case cases[] = {
        {"configured cap", R"({"http": {"max_connections": 100}})", {}},
        // Past the open-file limit accepting would fail; the cap stays below it.
        {"open-file limit", "", {"prlimit", "--nofile=256", "--"}},
    };
    for (const auto& c : cases) {
        ServerProcess::Options options;
        options.configJson = c.config;
        options.commandPrefix = c.prefix;
        ServerProcess server(options);
        std::vector<int> idle;
        for (int i = 0; i < 2000; ++i) {
            int fd = connectTo(server.port());
            if (fd >= 0) idle.push_back(fd);
        }
        EXPECT_GT(idle.size(), 1500u) << c.what;
        for (int i = 0; i < 5; ++i) {
            const std::string reply = ping(server.port());
            EXPECT_EQ(statusOf(reply), 200u) << c.what << ": " << reply;
        }
        // Room was made by closing idle sockets: most of those held were closed by the server.
        size_t closed = 0;
        for (int fd : idle) {
            if (closedWithin(fd, 1ms)) ++closed;
            ::close(fd);
        }
        EXPECT_GT(closed, 1500u) << c.what;
    }
}

TEST(HttpLimits, EventStreamsHaveTheirOwnLimit) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"max_event_streams": 2}})";
    ServerProcess server(options);
    auto first = std::make_unique<EventStreamClient>(server.port(), "/api/events", server.token());
    EventStreamClient second(server.port(), "/api/events", server.token());
    EXPECT_EQ(first->status(), 200u);
    EXPECT_EQ(second.status(), 200u);
    auto third = server.get("/api/events");
    EXPECT_EQ(third.status, 503u);
    EXPECT_EQ(third.body, R"({"error":"Too many open streams"})");
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
    // A stream that ends frees its place.
    first.reset();
    unsigned status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(50ms);
        EventStreamClient again(server.port(), "/api/events", server.token());
        status = again.status();
    }
    EXPECT_EQ(status, 200u);
}

TEST(HttpLimits, ASettingThatIsNoPositiveIntegerStopsTheStart) {
    for (const char* value : {R"("many")", "0", "-5", "1.5"}) {
        ServerProcess::Options options;
        options.waitForBanner = false;
        options.configJson = std::string(R"({"http": {"max_connections": )") + value + "}}";
        ServerProcess server(options);
        for (int i = 0;
             i < 1500 && server.console().find("Server start failed") == std::string::npos; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(server.console().find("Server start failed: Setting http.max_connections must "
                                        "be a positive integer"),
                  std::string::npos)
            << value << ": " << server.console();
    }
}

// Clients that send part of a header and then a line now and then are no longer idle in the
// server's eyes, yet they must not keep everyone else out: at the limit the connection waiting
// longest for its header makes room.
TEST(HttpLimits, HalfSentHeadersDoNotLockOthersOut) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"max_connections": 100}})";
    ServerProcess server(options);
    std::vector<int> slow;
    for (int i = 0; i < 150; ++i) {
        int fd = connectFrom("127.0.0.2", server.port());
        if (fd < 0) continue;
        slow.push_back(fd);
        sendAll(fd, "GET /api/ping HTTP/1.1\r\nHost: x\r\n");
    }
    ASSERT_EQ(slow.size(), 150u);
    for (int round = 0; round < 3; ++round) {
        // Another line of header from every slow client that is still connected.
        for (int fd : slow) sendAll(fd, "X-Still-Coming: " + std::to_string(round) + "\r\n");
        for (int i = 0; i < 3; ++i) {
            const std::string reply = ping(server.port());
            EXPECT_EQ(statusOf(reply), 200u) << "round " << round << ": " << reply;
        }
        std::this_thread::sleep_for(300ms);
    }
    // The oldest half-sent headers were the ones closed.
    size_t closed = 0, closedOfFirstHalf = 0;
    for (size_t i = 0; i < slow.size(); ++i) {
        if (closedWithin(slow[i], 1ms)) {
            ++closed;
            if (i < 75) ++closedOfFirstHalf;
        }
        ::close(slow[i]);
    }
    EXPECT_GE(closed, 50u);
    EXPECT_EQ(closedOfFirstHalf, std::min<size_t>(closed, 75u));
}

// One address may hold only so many connections: past the cap its own connection waiting
// longest for a header is closed, or, when all of them are busy, the new one; other addresses
// are served as before.
TEST(HttpLimits, ConnectionsPerAddressAreCapped) {
    ServerProcess::Options options;
    options.configJson = R"({"http": {"max_connections_per_address": 20}})";
    ServerProcess server(options);
    // Twenty connections from one address, each busy sending a body at an acceptable pace.
    const std::string head = "POST /api/drafts/save HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             server.token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
    std::vector<int> busy;
    for (int i = 0; i < 20; ++i) {
        int fd = connectFrom("127.0.0.2", server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, head + "{\"filename\": \"A.md\", \"content\": \""));
        busy.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    // The 21st from that address is closed without an answer; another address is served.
    int extra = connectFrom("127.0.0.2", server.port());
    ASSERT_GE(extra, 0);
    sendAll(extra, "GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(closedWithin(extra, 2000ms));
    ::close(extra);
    int other = connectFrom("127.0.0.3", server.port());
    ASSERT_GE(other, 0);
    sendAll(other, "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    char buf[4096];
    const ssize_t n = ::recv(other, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(statusOf(std::string(buf, static_cast<size_t>(n))), 200u);
    ::close(other);
    // The busy connections were left alone.
    for (int fd : busy) {
        EXPECT_FALSE(closedWithin(fd, 1ms));
        ::close(fd);
    }

    // Idle connections of one address past the cap: its oldest make room for its newest.
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i) {
        int fd = connectFrom("127.0.0.4", server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    size_t closed = 0;
    for (size_t i = 0; i < idle.size(); ++i) {
        const bool gone = closedWithin(idle[i], 1ms);
        if (gone) ++closed;
        if (i >= 10) {
            EXPECT_FALSE(gone) << i;
        }
        ::close(idle[i]);
    }
    EXPECT_EQ(closed, 10u);
}

// A request the server refuses for its credentials is answered at once and the connection
// closed, whatever body it announced: the body is never read, so it cannot hold the connection.
TEST(HttpLimits, UnauthorizedRequestsAreAnsweredWithoutReadingTheirBody) {
    // With the users service, so that the session routes answer too.
    ServerProcess::Options options;
    options.configJson = R"({"users": {"initial_admin_password": "first admin pass"}})";
    ServerProcess server(options);
    for (const char* target : {"/api/drafts/save", "/api/config", "/api/groups"}) {
        int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        const auto started = Clock::now();
        ASSERT_TRUE(sendAll(fd, std::string("POST ") + target +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 1000\r\n\r\n{\"a\""));
        std::string reply;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(scaled(3000ms).count())) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(statusOf(reply), 401u) << target << ": " << reply;
        EXPECT_EQ(bodyOf(reply), R"({"error":"Unauthorized"})") << target;
        // Answered and closed without waiting for the other 990 bytes.
        EXPECT_LT(Clock::now() - started, 3s) << target;
        EXPECT_TRUE(closedWithin(fd, 1000ms)) << target;
        ::close(fd);
    }
}

// A JSON body keeps the same minimum rate as an upload: a trickle is cut with 408.
TEST(HttpLimits, JsonBodiesMustKeepAMinimumRate) {
    ServerProcess::Options options;
    options.configJson =
        R"({"http": {"header_timeout_seconds": 2, "min_body_bytes_per_second": 1000}})";
    ServerProcess server(options);
    const std::string body =
        R"({"filename": "Slow.md", "content": ")" + std::string(20000, 'x') + "\"}";
    const std::string head =
        "POST /api/drafts/save HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, head));
    const auto began = Clock::now();
    size_t sent = 0;
    pollfd p{fd, POLLIN, 0};
    while (sent < body.size() && ::poll(&p, 1, 250) == 0) {
        if (::send(fd, body.data() + sent, 20, MSG_NOSIGNAL) != 20) break;
        sent += 20;
    }
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    ::close(fd);
    EXPECT_EQ(statusOf(reply), 408u) << reply;
    EXPECT_EQ(bodyOf(reply),
              R"({"error":"Failed to read request body: the body arrives too slowly"})");
    EXPECT_LT(Clock::now() - began, 6s);
    EXPECT_LT(sent, body.size());
    EXPECT_FALSE(std::filesystem::exists(server.appDir() / "DRAFTS" / "Slow.md"));
    EXPECT_EQ(server.get("/api/ping").status, 200u);
}
