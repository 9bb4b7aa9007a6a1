// The time-out of repeated waits (a kept-alive connection waiting for its next request): when it
// fires, when it must not, and that it is safe to drop at any moment.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "http/idle_deadline.h"

using zephra::http::IdleDeadline;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Fixture {
    boost::asio::io_context io;
    int expired = 0;
    Clock::time_point expiredAt{};
    std::unique_ptr<IdleDeadline> deadline =
        std::make_unique<IdleDeadline>(io.get_executor(), [this] {
            ++expired;
            expiredAt = Clock::now();
        });
    // Runs fn after delay on the loop.
    template <class Fn>
    void after(Clock::duration delay, Fn fn) {
        auto timer = std::make_shared<boost::asio::steady_timer>(io, delay);
        timer->async_wait([timer, fn](const auto&) { fn(); });
    }
};

TEST(IdleDeadline, AWaitThatOutlivesItsTimeOutExpiresOnce) {
    Fixture f;
    const auto started = Clock::now();
    f.deadline->start(100ms);
    EXPECT_TRUE(f.deadline->waiting());
    f.io.run_for(600ms);
    EXPECT_EQ(f.expired, 1);
    EXPECT_GE(f.expiredAt - started, 100ms);
    EXPECT_LT(f.expiredAt - started, 500ms);
    EXPECT_FALSE(f.deadline->waiting());
}

TEST(IdleDeadline, AWaitThatEndsInTimeNeverExpires) {
    Fixture f;
    f.deadline->start(80ms);
    f.after(20ms, [&] { f.deadline->stop(); });
    f.io.run_for(300ms);
    EXPECT_EQ(f.expired, 0);
    EXPECT_FALSE(f.deadline->waiting());
}

// Waits of 100 ms begin every 30 ms for half a second: the timer armed by the first one fires
// while a later wait is under way and must not end it; only the last wait, left running, expires,
// a time-out after it began.
TEST(IdleDeadline, WaitsThatComeAgainMoveTheDeadlineOn) {
    Fixture f;
    Clock::time_point lastStart{};
    for (int i = 0; i < 16; ++i) {
        f.after(i * 30ms, [&, i] {
            f.deadline->stop();
            f.deadline->start(100ms);
            lastStart = Clock::now();
            if (i < 15) {
                EXPECT_EQ(f.expired, 0) << "expired during wait " << i;
            }
        });
    }
    f.io.run_for(1200ms);
    EXPECT_EQ(f.expired, 1);
    EXPECT_GE(f.expiredAt - lastStart, 100ms);
    EXPECT_LT(f.expiredAt - lastStart, 400ms);
}

TEST(IdleDeadline, AShorterTimeOutAfterALongerOneExpiresOnTime) {
    Fixture f;
    f.deadline->start(30s);
    f.deadline->stop();
    const auto started = Clock::now();
    f.deadline->start(50ms);
    f.io.run_for(600ms);
    EXPECT_EQ(f.expired, 1);
    EXPECT_LT(f.expiredAt - started, 500ms);
}

TEST(IdleDeadline, DroppedBeforeItFiresItRunsNothingAndHoldsNoWork) {
    Fixture f;
    f.deadline->start(30s);
    f.after(10ms, [&] { f.deadline.reset(); });
    const auto started = Clock::now();
    f.io.run();  // returns once nothing is pending: the 30 s timer went with the deadline
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(f.expired, 0);
}

TEST(IdleDeadline, TheCallbackMayDropTheDeadline) {
    boost::asio::io_context io;
    int expired = 0;
    std::unique_ptr<IdleDeadline> deadline;
    deadline = std::make_unique<IdleDeadline>(io.get_executor(), [&] {
        ++expired;
        deadline.reset();
    });
    deadline->start(10ms);
    io.run_for(300ms);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(deadline, nullptr);
}

}  // namespace
