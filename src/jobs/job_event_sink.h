// A receiver of the job queue's announcements. The queue hands every event, in order and on its
// loop, to each sink still open; a sink that closes (itself, or by being dropped) unregisters and
// gets nothing more.
#pragma once

#include <functional>

#include "jobs/job_events.h"

namespace zephra {

class JobEventSink {
  public:
    JobEventSink() = default;
    virtual ~JobEventSink() { close(); }
    JobEventSink(const JobEventSink&) = delete;
    JobEventSink& operator=(const JobEventSink&) = delete;

    // Called by the queue with each event while the sink is open.
    virtual void deliver(const JobEvent& event) = 0;

    // Stops the deliveries and unregisters from the queue; safe to call twice.
    void close() {
        if (closed_) return;
        closed_ = true;
        if (auto fn = std::move(unregister_)) {
            unregister_ = nullptr;
            fn();
        }
    }
    bool closed() const { return closed_; }

    // Called by the queue: when the sink registers, and when the queue goes away first.
    void attach(std::function<void()> unregister) { unregister_ = std::move(unregister); }
    void detach() { unregister_ = nullptr; }

  private:
    std::function<void()> unregister_;
    bool closed_ = false;
};

}  // namespace zephra
