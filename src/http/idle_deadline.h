// A time-out for waits that happen again and again, such as a kept-alive connection waiting for
// its next request: starting a wait only writes down when it must end, and the one timer behind
// it is re-armed only when it fires early (the deadline moved on meanwhile) or is not running.
// Arming and cancelling a timer around every wait would cost every request; this costs about
// one timer operation per time-out period.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace zephra::http {

class IdleDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // onExpired runs on the executor when a wait outlives its time-out, never after the
    // deadline has been destroyed.
    IdleDeadline(boost::asio::any_io_executor executor, std::function<void()> onExpired);
    ~IdleDeadline();
    IdleDeadline(const IdleDeadline&) = delete;
    IdleDeadline& operator=(const IdleDeadline&) = delete;

    // A wait begins that must end within timeout.
    void start(Clock::duration timeout);
    // The wait ended in time.
    void stop();
    // True between start() and stop() (or the expiry).
    bool waiting() const;

  private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, Clock::time_point at);
    // Shared with the timer's handler, which holds it weakly: a handler that runs after the
    // deadline was destroyed finds nothing.
    std::shared_ptr<State> state_;
};

}  // namespace zephra::http
