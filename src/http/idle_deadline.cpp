#include "http/idle_deadline.h"

#include <cstdint>
#include <utility>

namespace zephra::http {

struct IdleDeadline::State {
    State(boost::asio::any_io_executor executor, std::function<void()> fn)
        : timer(std::move(executor)), onExpired(std::move(fn)) {}
    boost::asio::steady_timer timer;
    std::function<void()> onExpired;
    // When the current wait must end; max while nothing waits.
    Clock::time_point deadline = Clock::time_point::max();
    // When the timer fires, while it runs.
    Clock::time_point armedAt = Clock::time_point::max();
    bool armed = false;
    // Tells the handler of the latest arming from those a re-arming cancelled (or that had
    // completed already when it came).
    std::uint64_t generation = 0;
};

IdleDeadline::IdleDeadline(boost::asio::any_io_executor executor, std::function<void()> onExpired)
    : state_(std::make_shared<State>(std::move(executor), std::move(onExpired))) {}

IdleDeadline::~IdleDeadline() {
    state_->timer.cancel();
}

void IdleDeadline::start(Clock::duration timeout) {
    State& s = *state_;
    s.deadline = Clock::now() + timeout;
    // A timer that fires before the deadline finds it moved and re-arms then.
    if (!s.armed || s.deadline < s.armedAt) arm(state_, s.deadline);
}

void IdleDeadline::stop() {
    state_->deadline = Clock::time_point::max();
}

bool IdleDeadline::waiting() const {
    return state_->deadline != Clock::time_point::max();
}

void IdleDeadline::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
    State& s = *state;
    s.armed = true;
    s.armedAt = at;
    const std::uint64_t generation = ++s.generation;
    s.timer.expires_at(at);
    s.timer.async_wait([weak = std::weak_ptr<State>(state), generation](const auto& ec) {
        if (ec) return;  // cancelled: re-armed or destroyed
        auto state = weak.lock();
        if (!state || state->generation != generation) return;
        State& s = *state;
        s.armed = false;
        if (s.deadline == Clock::time_point::max()) return;  // no wait now; the next one arms
        if (Clock::now() < s.deadline) {
            arm(state, s.deadline);
            return;
        }
        s.deadline = Clock::time_point::max();
        // The callback may destroy the owner; `state` keeps the callback alive until it returns.
        s.onExpired();
    });
}

}  // namespace zephra::http
