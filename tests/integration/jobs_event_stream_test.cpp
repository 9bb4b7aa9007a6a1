// The live event stream read by plain socket clients: the answer's header, one "data:" message
// per job event in order, the keep-alive comment every 30 seconds, the listener going away with
// the client, a client that stops reading cut off while the others get every event, and one that
// pauses getting every event whole when it reads again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/json_util.h"
#include "jobs/job_queue.h"
#include "server/event_stream_writer.h"
#include "server/zephra_server.h"
#include "support/event_stream_client.h"
#include "support/server_process.h"

using namespace zephra::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(JobsEventStream, EveryClientGetsEveryJobEventInOrder) {
    ServerProcess server;
    EventStreamClient a(server.port(), "/api/events", server.token());
    // Browsers' event sources cannot send headers: the token comes in the query.
    EventStreamClient b(server.port(), "/api/events?token=" + server.token(), "");
    for (auto* c : {&a, &b}) {
        EXPECT_EQ(c->status(), 200u);
        const std::string& head = c->head();
        EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos);
        EXPECT_NE(head.find("Connection: keep-alive\r\n"), std::string::npos);
        EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
        EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
        EXPECT_EQ(head.find("Content-Encoding"), std::string::npos);
    }

    ASSERT_EQ(
        server.post("/api/media/ingest", R"({"url":"http://127.0.0.1:9/v","idea":"Live"})").status,
        200u);
    for (auto* c : {&a, &b}) {
        EXPECT_EQ(c->next(10s).value_or("(nothing)"),
                  R"(data: {"event":"enqueued","job_id":1,"type":"download","idea":"Live"})");
        EXPECT_EQ(c->next(10s).value_or("(nothing)"), R"(data: {"event":"running","job_id":1})");
        // Nothing listens on the discard port: the real yt-dlp fails and the one-sentence error
        // goes along.
        EXPECT_EQ(
            c->next(20s).value_or("(nothing)"),
            R"(data: {"event":"failed","job_id":1,"error":"This address could not be reached"})");
    }

    // A client that connects later sees only what happens after it connected.
    EventStreamClient late(server.port(), "/api/events", server.token());
    ASSERT_EQ(server.post("/api/media/ingest", R"({"url":"u","idea":"Later"})").status, 200u);
    EXPECT_EQ(late.next(10s).value_or("(nothing)"),
              R"(data: {"event":"enqueued","job_id":2,"type":"download","idea":"Later"})");
    EXPECT_EQ(a.next(10s).value_or("(nothing)"),
              R"(data: {"event":"enqueued","job_id":2,"type":"download","idea":"Later"})");

    // Without the token: 401, no stream.
    EventStreamClient refused(server.port(), "/api/events", "");
    EXPECT_EQ(refused.status(), 401u);
}

TEST(JobsEventStream, KeepAliveEveryThirtySeconds) {
    ServerProcess server;
    const auto start = std::chrono::steady_clock::now();
    EventStreamClient c(server.port(), "/api/events", server.token());
    EXPECT_EQ(c.next(28s), std::nullopt);
    EXPECT_EQ(c.next(5s).value_or("(nothing)"), ": keepalive");
    const auto after = std::chrono::steady_clock::now() - start;
    EXPECT_GE(after, 29s);
    EXPECT_LE(after, 33s);
    EXPECT_FALSE(c.ended());
}

namespace {

// A server running in this process, so the test can look at its job queue.
class InProcessServer {
  public:
    InProcessServer() : appDir_(dir_.path() / "app") {
        std::filesystem::create_directories(appDir_);
        config_ = std::make_unique<zephra::AppConfig>(appDir_);
        config_->load();
        config_->overridePort(0);
        config_->overrideBind("127.0.0.1");
        resolver_ = std::make_unique<zephra::ToolResolver>(appDir_);
        server_ =
            std::make_unique<zephra::ZephraServer>(io_, *config_, *resolver_, appDir_, dir_.path());
        asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<void> {
                co_await server_->start({});
                started_ = true;
            },
            asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        for (int i = 0; i < 500 && !started_; ++i) std::this_thread::sleep_for(10ms);
    }
    ~InProcessServer() {
        stop();
        io_.stop();
        thread_.join();
    }
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        std::promise<void> done;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                co_await server_->stop();
                done.set_value();
            },
            asio::detached);
        done.get_future().wait();
    }
    bool started() const { return started_; }
    std::uint16_t port() const { return server_->boundPort(); }
    std::string token() const { return config_->authToken(); }
    size_t listeners() {
        std::promise<size_t> count;
        asio::post(io_, [&] { count.set_value(server_->jobQueue()->listenerCount()); });
        return count.get_future().get();
    }
    // Enqueues jobs straight into the queue, on the server's loop; returns once they are in.
    void enqueue(const std::string& type, const std::string& idea, int count) {
        std::promise<void> done;
        asio::post(io_, [&] {
            for (int i = 0; i < count; ++i) server_->jobQueue()->enqueue(type, idea, {});
            done.set_value();
        });
        done.get_future().wait();
    }
    // Waits up to five seconds for the listener count to reach n.
    bool waitForListeners(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (listeners() == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    TempDir dir_;
    std::filesystem::path appDir_;
    asio::io_context io_;
    // Keeps the loop running after the server has stopped, so the test can still look at it.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::unique_ptr<zephra::AppConfig> config_;
    std::unique_ptr<zephra::ToolResolver> resolver_;
    std::unique_ptr<zephra::ZephraServer> server_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    bool stopped_ = false;
};

}  // namespace

TEST(JobsEventStream, TheListenerGoesAwayWithTheClient) {
    InProcessServer server;
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.listeners(), 0u);
    auto first = std::make_unique<EventStreamClient>(server.port(), "/api/events", server.token());
    EventStreamClient second(server.port(), "/api/events", server.token());
    EXPECT_TRUE(server.waitForListeners(2));

    // HEAD answers the header only and registers nothing.
    auto head =
        httpRequest(server.port(),
                    {"HEAD", "/api/events", "", {{"Authorization", "Bearer " + server.token()}}});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.listeners(), 2u);

    first.reset();  // the client disconnects
    EXPECT_TRUE(server.waitForListeners(1));

    // Stopping the server ends the remaining stream, and its listener with it.
    server.stop();
    EXPECT_TRUE(server.waitForListeners(0));
    second.next(2s);
    EXPECT_TRUE(second.ended());
}

namespace {

// A client that opens the stream with a tiny receive window and then never reads from it.
int openStalledStream(std::uint16_t port, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// True when the server resets the connection within the timeout. Nothing is read: a server that
// only ended the stream in order would still be waiting for the client to take what it has sent.
bool resetWithin(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error == ECONNRESET;
        }
    }
    return false;
}

// Every event a client reads until the one naming the idea "END" (or a pause of 20 s); keep-alive
// comments are left out. `announced` counts the "enqueued" events read so far.
std::vector<std::string> readUntilEnd(EventStreamClient& c, std::atomic<int>& announced) {
    std::vector<std::string> messages;
    while (auto m = c.next(20s)) {
        if (m->starts_with(":")) continue;
        messages.push_back(*m);
        if (m->find(R"("event":"enqueued")") != std::string::npos) ++announced;
        if (m->find(R"("idea":"END")") != std::string::npos) break;
    }
    return messages;
}

// Waits up to 20 s for a counter to reach n.
bool reaches(const std::atomic<int>& counter, int n) {
    for (int i = 0; i < 2000 && counter < n; ++i) std::this_thread::sleep_for(10ms);
    return counter >= n;
}

}  // namespace

TEST(JobsEventStream, AClientThatStopsReadingIsCutOffWhileTheOthersGetEveryEventInOrder) {
    InProcessServer server;
    ASSERT_TRUE(server.started());
    const int stalled = openStalledStream(server.port(), server.token());
    ASSERT_GE(stalled, 0);
    EventStreamClient a(server.port(), "/api/events", server.token());
    EventStreamClient b(server.port(), "/api/events", server.token());
    ASSERT_TRUE(server.waitForListeners(3));
    std::vector<std::string> gotA, gotB;
    std::atomic<int> announcedA{0}, announcedB{0};
    std::thread readerA([&] { gotA = readUntilEnd(a, announcedA); });
    std::thread readerB([&] { gotB = readUntilEnd(b, announcedB); });

    // Events of about 2 KB, in bursts the reading clients catch up with, until the stalled
    // client's socket and its backlog are full and the server gives up on it. (The worker's own
    // events for these jobs of an unknown type come in between.)
    const std::string idea(2000, 'x');
    int enqueued = 0;
    bool caughtUp = true;
    while (caughtUp && server.listeners() == 3 && enqueued < 20000) {
        server.enqueue("no-such-type", idea, 100);
        enqueued += 100;
        caughtUp = reaches(announcedA, enqueued) && reaches(announcedB, enqueued);
    }
    EXPECT_TRUE(caughtUp) << "the reading clients fell behind at " << enqueued;
    EXPECT_EQ(server.listeners(), 2u) << "after " << enqueued << " events";
    EXPECT_GT(enqueued, static_cast<int>(zephra::event_stream::StreamWriter::kMaxBacklog));
    EXPECT_TRUE(resetWithin(stalled, 5s));
    ::close(stalled);

    server.enqueue("no-such-type", "END", 1);
    readerA.join();
    readerB.join();
    ASSERT_FALSE(gotA.empty());
    EXPECT_NE(gotA.back().find(R"("idea":"END")"), std::string::npos);
    EXPECT_EQ(gotA, gotB);
    // Every job announced once, in the order of its id, each message whole.
    int nextId = 1;
    for (const auto& m : gotA) {
        if (m.find(R"("event":"enqueued")") == std::string::npos) continue;
        const std::string expectIdea = nextId <= enqueued ? idea : "END";
        ASSERT_EQ(m, R"(data: {"event":"enqueued","job_id":)" + std::to_string(nextId) +
                         R"(,"type":"no-such-type","idea":")" + expectIdea + R"("})");
        ++nextId;
    }
    EXPECT_EQ(nextId, enqueued + 2);
    EXPECT_FALSE(a.ended());
    EXPECT_FALSE(b.ended());
}

TEST(JobsEventStream, AClientThatPausesGetsEveryEventWholeWhenItReadsAgain) {
    InProcessServer server;
    ASSERT_TRUE(server.started());
    EventStreamClient paused(server.port(), "/api/events", server.token());
    ASSERT_TRUE(server.waitForListeners(1));

    // 600 events of about 8 KB while the client reads nothing: 4.8 MB, more than the largest
    // send buffer the kernel gives a socket here (4 MiB) plus the client's receive buffer, so
    // the socket fills in the middle of a chunk and the rest waits in the stream's backlog,
    // which stays under the cut-off.
    constexpr int kEvents = 600;
    static_assert(kEvents < static_cast<int>(zephra::event_stream::StreamWriter::kMaxBacklog));
    const std::string idea(8000, 'p');
    server.enqueue("no-such-type", idea, kEvents);
    EXPECT_EQ(server.listeners(), 1u);
    server.enqueue("no-such-type", "END", 1);

    std::atomic<int> announced{0};
    const auto got = readUntilEnd(paused, announced);
    int nextId = 1;
    for (const auto& m : got) {
        if (m.find(R"("event":"enqueued")") == std::string::npos) continue;
        ASSERT_EQ(m, R"(data: {"event":"enqueued","job_id":)" + std::to_string(nextId) +
                         R"(,"type":"no-such-type","idea":")" +
                         (nextId <= kEvents ? idea : std::string("END")) + R"("})");
        ++nextId;
    }
    EXPECT_EQ(nextId, kEvents + 2);
    EXPECT_FALSE(paused.ended());
    EXPECT_EQ(server.listeners(), 1u);
}
