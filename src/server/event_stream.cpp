#include "server/event_stream.h"

#include "core/json_util.h"
#include "jobs/job_queue.h"
#include "server/zephra_server.h"

namespace zephra::event_stream {

namespace {

boost::asio::awaitable<void> pump(std::shared_ptr<JobListener> listener,
                                  http::ResponseStream& out) {
    // The client going away (or the server closing the connection) ends the channel.
    out.onClose([listener] { listener->cancel(); });
    auto keepAliveAt = std::chrono::steady_clock::now() + kKeepAlivePeriod;
    while (out.isOpen()) {
        auto next = co_await listener->next(keepAliveAt);
        bool sent = true;
        if (next.wake == JobListener::Wake::Closed) break;
        if (next.wake == JobListener::Wake::Timeout) {
            keepAliveAt += kKeepAlivePeriod;
            sent = co_await out.write(": keepalive\n\n");
        } else {
            // The event's JSON is made once for every stream; each writes it in place.
            const std::string_view parts[] = {"data: ", next.event->json, "\n\n"};
            sent = co_await out.write(std::span<const std::string_view>(parts));
        }
        if (!sent) break;
    }
    listener->cancel();
}

}  // namespace

boost::asio::awaitable<http::Response> events(RouteContext& ctx) {
    JobQueue* queue = &ctx.jobs();
    http::Response r;
    r.compressible = false;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("Connection", "keep-alive");
    // The listener is registered when the stream starts, so a HEAD request leaves none behind.
    r.stream = [queue](http::ResponseStream& out) { return pump(queue->addListener(), out); };
    co_return r;
}

}  // namespace zephra::event_stream
