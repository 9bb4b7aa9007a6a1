// The writer of one /api/events stream. The job queue's fan-out hands it each event and it writes
// the event to the client's socket there and then, without waking the stream's coroutine. Only
// while the socket would block do events wait, in a bounded queue the coroutine sends; a client
// that falls kMaxBacklog events behind is cut off (its browser reconnects and reloads what
// it missed). The coroutine also writes the keep-alive comment every period.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "http/response.h"
#include "jobs/job_event_sink.h"

namespace zephra::event_stream {

class StreamWriter : public JobEventSink, public std::enable_shared_from_this<StreamWriter> {
  public:
    // Events a client may have waiting behind a full socket before it is cut off.
    static constexpr std::size_t kMaxBacklog = 1024;

    StreamWriter(boost::asio::any_io_executor executor, http::ResponseStream& out);

    void deliver(const JobEvent& event) override;
    // Serves the stream until it ends: the backlog while the socket blocks, and a keep-alive
    // comment every keepAlivePeriod. Closes the writer when it returns.
    boost::asio::awaitable<void> run(std::chrono::steady_clock::duration keepAlivePeriod);
    // Events waiting behind a full socket.
    std::size_t backlog() const { return backlog_.size() - head_; }
    // Ends the stream's service: no more events, and run() returns.
    void stop();

  private:
    boost::asio::awaitable<bool> sendBacklog();

    http::ResponseStream& out_;
    // Wakes run(): the socket blocked, or the stream ended.
    boost::asio::steady_timer wake_;
    // Events from head_ on wait for the socket; the storage is kept between bursts.
    std::vector<JobEvent> backlog_;
    std::size_t head_ = 0;
    // The socket blocked: what follows goes through the backlog until run() has sent it.
    bool blocked_ = false;
};

}  // namespace zephra::event_stream
