#include "server/event_stream_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <span>
#include <string_view>

namespace zephra::event_stream {

namespace asio = boost::asio;
using TryWrite = http::ResponseStream::TryWrite;

namespace {

// The event as one message: its JSON, made once for every stream, between constant parts.
struct Message {
    std::string_view parts[3];
    explicit Message(const JobEvent& e) : parts{"data: ", e->json, "\n\n"} {}
    std::span<const std::string_view> view() const { return parts; }
};

}  // namespace

StreamWriter::StreamWriter(asio::any_io_executor executor, http::ResponseStream& out)
    : out_(out), wake_(std::move(executor)) {}

void StreamWriter::deliver(const JobEvent& event) {
    if (closed()) return;
    if (!blocked_) {
        switch (out_.tryWrite(Message(event).view())) {
            case TryWrite::Sent:
                return;
            case TryWrite::Blocked:
                // The stream keeps what did not go out; run() sends it and what follows.
                blocked_ = true;
                wake_.cancel();
                return;
            case TryWrite::Closed:
                stop();
                return;
        }
    }
    if (backlog() >= kMaxBacklog) {
        out_.abort();
        stop();
        return;
    }
    backlog_.push_back(event);
}

void StreamWriter::stop() {
    close();
    backlog_.clear();
    head_ = 0;
    wake_.cancel();
}

asio::awaitable<bool> StreamWriter::sendBacklog() {
    if (!co_await out_.flush()) co_return false;
    // deliver() may add to the backlog while a write waits: each is taken out before it.
    while (!closed() && head_ < backlog_.size()) {
        const JobEvent event = std::move(backlog_[head_++]);
        if (!co_await out_.write(Message(event).view())) co_return false;
    }
    backlog_.clear();
    head_ = 0;
    co_return !closed();
}

asio::awaitable<void> StreamWriter::run(std::chrono::steady_clock::duration keepAlivePeriod) {
    // However the coroutine ends (even destroyed while suspended), the queue stops calling in.
    struct Stop {
        StreamWriter& w;
        ~Stop() { w.stop(); }
    } stopAtEnd{*this};
    // The connection may run its close callbacks after the writer has gone.
    out_.onClose([weak = weak_from_this()] {
        if (auto w = weak.lock()) w->stop();
    });
    auto keepAliveAt = std::chrono::steady_clock::now() + keepAlivePeriod;
    while (!closed() && out_.isOpen()) {
        if (blocked_) {
            if (!co_await sendBacklog()) break;
            blocked_ = false;
            continue;
        }
        if (std::chrono::steady_clock::now() >= keepAliveAt) {
            keepAliveAt += keepAlivePeriod;
            // After a long block, the next comment is a period away rather than a burst of them.
            if (keepAliveAt <= std::chrono::steady_clock::now())
                keepAliveAt = std::chrono::steady_clock::now() + keepAlivePeriod;
            const std::string_view comment[] = {": keepalive\n\n"};
            const auto r = out_.tryWrite(comment);
            if (r == TryWrite::Closed) break;
            blocked_ = r == TryWrite::Blocked;
            continue;
        }
        wake_.expires_at(keepAliveAt);
        co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace zephra::event_stream
