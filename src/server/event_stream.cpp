/*
 * Answers with the event-stream headers and a stream function in place of a body. When that
 * function runs, pump() registers a StreamWriter with the job queue and stays in its run() until
 * the stream ends.
 */
#include "server/event_stream.h"

#include <boost/asio/this_coro.hpp>

#include "jobs/job_queue.h"
#include "server/event_stream_writer.h"
#include "server/zephra_server.h"

namespace zephra::event_stream {

namespace {

boost::asio::awaitable<void> pump(JobQueue* queue, http::ResponseStream& out) {
    // Shared ownership is required: run() uses weak_from_this() for its close callback.
    auto writer = std::make_shared<StreamWriter>(co_await boost::asio::this_coro::executor, out);
    queue->addSink(*writer);
    co_await writer->run(kKeepAlivePeriod);
}

}  // namespace

boost::asio::awaitable<http::Response> events(RouteContext ctx) {
    JobQueue* queue = &ctx.jobs();
    http::Response r;
    r.compressible = false;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("Connection", "keep-alive");
    // The writer is registered when the stream starts, so a HEAD request leaves none behind.
    r.stream = [queue](http::ResponseStream& out) { return pump(queue, out); };
    co_return r;
}

}  // namespace zephra::event_stream
