// Blocking work runs off the loop and its result (or failure) comes back on the loop's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "core/offload.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Two coroutines share one io_context that runs on the test's own thread. The first awaits offload
// with work that blocks until a flag is set, and the second sets that flag after five timer ticks.
// The work can therefore finish only if the loop keeps turning meanwhile; on the loop's thread it
// would block the timer and the test would hang.
TEST(Offload, WorkRunsElsewhereWhileTheLoopKeepsTurning) {
    asio::io_context io;
    const auto loopThread = std::this_thread::get_id();
    std::thread::id workThread, resumedOn, failureCaughtOn;
    std::atomic<bool> release{false};
    int ticksDuringWork = 0;
    std::string result;

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto work = [&]() {
                workThread = std::this_thread::get_id();
                while (!release) std::this_thread::sleep_for(1ms);
                return std::string("hashed");
            };
            result = co_await zephra::offload(std::move(work));
            resumedOn = std::this_thread::get_id();
            auto failing = []() -> int { throw std::runtime_error("no memory"); };
            try {
                // The exception is thrown on the other thread but must come out of the co_await,
                // where the coroutine can catch it.
                co_await zephra::offload(std::move(failing));
            } catch (const std::runtime_error&) {
                failureCaughtOn = std::this_thread::get_id();
            }
        },
        asio::detached);
    // A timer on the same loop fires while the work is still blocked.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(io);
            for (int i = 0; i < 5; ++i) {
                t.expires_after(2ms);
                co_await t.async_wait(asio::use_awaitable);
                // A plain int is enough because only the loop's thread touches it, while the
                // release flag is shared between threads and has to be atomic.
                ++ticksDuringWork;
            }
            release = true;
        },
        asio::detached);
    // Returns once both coroutines have ended, so the values checked below are final.
    io.run();

    EXPECT_EQ(result, "hashed");
    EXPECT_EQ(ticksDuringWork, 5);
    EXPECT_NE(workThread, loopThread);
    EXPECT_EQ(resumedOn, loopThread);
    EXPECT_EQ(failureCaughtOn, loopThread);
}
