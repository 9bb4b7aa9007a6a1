// A listener channel of the job queue for consumers that pull: events are queued as the queue
// announces them and read one at a time by a consumer on the same loop. Cancelling the channel
// removes it from the queue.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <vector>

#include "jobs/job_event_sink.h"

namespace zephra {

class JobListener : public JobEventSink {
  public:
    // Events a reader may leave unread before the channel gives up on it and closes.
    static constexpr size_t kMaxPending = 1024;

    enum class Wake { Event, Timeout, Closed };
    struct Next {
        Wake wake;
        JobEvent event;  // set for Wake::Event
    };

    explicit JobListener(boost::asio::any_io_executor executor);
    ~JobListener() override;

    // The next event, or Timeout once deadline has passed with nothing queued, or Closed after
    // cancel(). One reader at a time.
    boost::asio::awaitable<Next> next(std::chrono::steady_clock::time_point deadline);
    // The next event, waiting as long as it takes.
    boost::asio::awaitable<Next> next() {
        return next(std::chrono::steady_clock::time_point::max());
    }

    // Stops the channel and unregisters it from the queue; a waiting reader wakes with Closed.
    void cancel();
    size_t pending() const { return pending_.size() - head_; }

    // Called by the queue: queues one event and wakes the reader.
    void deliver(const JobEvent& event) override;

  private:
    boost::asio::steady_timer signal_;
    // Unread events from head_ on; the storage is kept between events (no allocation per event).
    std::vector<JobEvent> pending_;
    std::size_t head_ = 0;
};

}  // namespace zephra
