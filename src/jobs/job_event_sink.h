// A receiver of the job queue's announcements. The queue hands every event, in order and on its
// loop, to each sink still open; a sink that closes (itself, or by being destroyed) unregisters
// and gets nothing more. The queue does not own its sinks.
#pragma once

#include <cstddef>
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
    // The sink's place in the queue's list, kept by the queue.
    std::size_t slot() const { return slot_; }
    void setSlot(std::size_t slot) { slot_ = slot; }

  private:
    std::function<void()> unregister_;
    std::size_t slot_ = 0;
    bool closed_ = false;
};

}  // namespace zephra
