// The /api/events writer on a scripted stream: events written straight from the fan-out without
// resuming the stream's coroutine, a full socket queueing the rest in order, a reader too far
// behind cut off while another gets everything, a client that goes away, the keep-alive comment.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_events.h"
#include "server/event_stream_writer.h"

using namespace zephra;
using event_stream::StreamWriter;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// A stream whose socket the test fills and empties by hand.
class ScriptedStream : public http::ResponseStream {
  public:
    explicit ScriptedStream(asio::io_context& io) : gate_(io) {}

    std::string sent;  // what the client has been sent
    std::string kept;  // what waits for room
    bool full = false;
    bool gone = false;
    bool aborted = false;

    TryWrite tryWrite(std::span<const std::string_view> parts) override {
        if (!isOpen()) return TryWrite::Closed;
        std::string piece;
        for (auto p : parts) piece += p;
        if (full || !kept.empty()) {
            kept += piece;
            return TryWrite::Blocked;
        }
        sent += piece;
        return TryWrite::Sent;
    }
    asio::awaitable<bool> flush() override {
        while (isOpen() && full) {
            gate_.expires_at(asio::steady_timer::time_point::max());
            co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (!isOpen()) co_return false;
        sent += kept;
        kept.clear();
        co_return true;
    }
    asio::awaitable<bool> write(std::span<const std::string_view> parts) override {
        if (tryWrite(parts) == TryWrite::Closed) co_return false;
        co_return co_await flush();
    }
    void abort() override { aborted = true; }
    bool isOpen() const override { return !gone && !aborted; }
    void onClose(std::function<void()> fn) override { closers_.push_back(std::move(fn)); }

    void makeRoom() {
        full = false;
        gate_.cancel();
    }
    // The client disconnects: the connection runs the close callbacks.
    void hangUp() {
        gone = true;
        gate_.cancel();
        for (auto& fn : closers_) fn();
    }

  private:
    asio::steady_timer gate_;
    std::vector<std::function<void()>> closers_;
};

std::string message(const JobEvent& e) {
    return "data: " + e->json + "\n\n";
}

struct Stream {
    ScriptedStream out;
    std::shared_ptr<StreamWriter> writer;
    int unregistered = 0;
    bool ended = false;

    Stream(asio::io_context& io, std::chrono::milliseconds keepAlive = 30s)
        : out(io), writer(std::make_shared<StreamWriter>(io.get_executor(), out)) {
        writer->attach([this] { ++unregistered; });
        // The coroutine owns the writer, as the server's stream does: a test's io_context goes
        // after this object and destroys the suspended coroutine, which stops the writer.
        asio::co_spawn(
            io,
            [](std::shared_ptr<StreamWriter> w, Stream* s,
               std::chrono::milliseconds period) -> asio::awaitable<void> {
                co_await w->run(period);
                s->ended = true;
            }(writer, this, keepAlive),
            asio::detached);
        io.poll();  // the coroutine starts and waits
    }
    // Closed while this object, which its unregistration touches, still exists.
    ~Stream() { writer->stop(); }
};

}  // namespace

TEST(StreamWriter, EventsGoOutFromTheFanOutWithoutResumingTheStream) {
    asio::io_context io;
    Stream s(io);
    const JobEvent events[] = {enqueuedEvent(1, "download", "IDEA"), runningEvent(1),
                               failedEvent(1, "no")};
    for (const auto& e : events) s.writer->deliver(e);
    EXPECT_EQ(s.out.sent, message(events[0]) + message(events[1]) + message(events[2]));
    // Nothing was queued for the loop: no handler, no coroutine resumed.
    EXPECT_EQ(io.poll(), 0u);
    EXPECT_FALSE(s.ended);
    EXPECT_EQ(s.unregistered, 0);
}

TEST(StreamWriter, AFullSocketQueuesTheRestInOrderUntilThereIsRoom) {
    asio::io_context io;
    Stream s(io);
    std::vector<JobEvent> events;
    for (int i = 1; i <= 5; ++i) events.push_back(enqueuedEvent(i, "t", "I"));
    std::string expected;
    for (const auto& e : events) expected += message(e);

    s.writer->deliver(events[0]);
    s.out.full = true;
    for (int i = 1; i < 4; ++i) s.writer->deliver(events[static_cast<size_t>(i)]);
    // The first blocked event is kept by the stream; the two after it wait in the backlog.
    EXPECT_EQ(s.out.sent, message(events[0]));
    EXPECT_EQ(s.out.kept, message(events[1]));
    EXPECT_EQ(s.writer->backlog(), 2u);
    io.poll();
    EXPECT_EQ(s.out.sent, message(events[0]));

    s.out.makeRoom();
    io.poll();
    EXPECT_EQ(s.writer->backlog(), 0u);
    EXPECT_EQ(s.out.sent, expected.substr(0, expected.size() - message(events[4]).size()));
    // Caught up: the next event goes out from the fan-out again.
    s.writer->deliver(events[4]);
    EXPECT_EQ(s.out.sent, expected);
    EXPECT_FALSE(s.ended);
}

TEST(StreamWriter, AReaderTooFarBehindIsCutOffWhileTheOthersGetEverything) {
    asio::io_context io;
    Stream slow(io), fast(io);
    slow.out.full = true;
    std::string expected;
    // One kept by the stream, kMaxBacklog in the backlog, and one too many.
    const size_t total = StreamWriter::kMaxBacklog + 2;
    for (size_t i = 1; i <= total; ++i) {
        const JobEvent e = enqueuedEvent(static_cast<std::int64_t>(i), "t", "I");
        expected += message(e);
        for (Stream* s : {&slow, &fast}) {
            if (!s->writer->closed()) s->writer->deliver(e);
        }
        if (i < total) {
            ASSERT_FALSE(slow.out.aborted) << "cut off after " << i << " events";
        }
    }
    EXPECT_TRUE(slow.out.aborted);
    EXPECT_TRUE(slow.writer->closed());
    EXPECT_EQ(slow.writer->backlog(), 0u);
    EXPECT_EQ(slow.unregistered, 1);
    io.poll();
    EXPECT_TRUE(slow.ended);
    EXPECT_EQ(slow.out.sent, "");

    EXPECT_EQ(fast.out.sent, expected);
    EXPECT_FALSE(fast.ended);
    EXPECT_EQ(fast.unregistered, 0);
}

TEST(StreamWriter, AClientThatGoesAwayEndsTheStreamAndItsRegistration) {
    struct Case {
        const char* name;
        std::function<void(Stream&)> leave;
    };
    const Case cases[] = {
        {"the connection closes", [](Stream& s) { s.out.hangUp(); }},
        {"a write fails",
         [](Stream& s) {
             s.out.gone = true;
             s.writer->deliver(runningEvent(2));
         }},
        {"while the socket is full",
         [](Stream& s) {
             s.out.full = true;
             s.writer->deliver(runningEvent(2));
             s.writer->deliver(runningEvent(3));
             s.out.hangUp();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        Stream s(io);
        s.writer->deliver(runningEvent(1));
        c.leave(s);
        io.poll();
        EXPECT_TRUE(s.ended);
        EXPECT_TRUE(s.writer->closed());
        EXPECT_EQ(s.unregistered, 1);
        EXPECT_EQ(s.out.sent, message(runningEvent(1)));
    }
}

TEST(StreamWriter, KeepAliveCommentsBetweenEvents) {
    asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    Stream s(io, 40ms);
    const JobEvent e = runningEvent(7);
    s.writer->deliver(e);
    const std::string comment = ": keepalive\n\n";
    const std::string twoComments = message(e) + comment + comment;
    while (s.out.sent.size() < twoComments.size() &&
           std::chrono::steady_clock::now() - start < 5s) {
        io.run_one_for(1s);
    }
    EXPECT_EQ(s.out.sent, twoComments);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
    s.writer->deliver(e);
    EXPECT_EQ(s.out.sent, twoComments + message(e));
}
