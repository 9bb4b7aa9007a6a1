// Runs blocking work (password hashing and the like) on a small worker pool and resumes the
// calling coroutine on its own executor, so the server loop keeps answering meanwhile. The work
// must not touch loop-owned state (databases, server objects): pass it values, get a value back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zephra {

// The process-wide pool for blocking work (two threads).
boost::asio::thread_pool& blockingPool();

// Note for callers: pass a named function object (`auto work = [...]{...}; co_await
// offload(std::move(work));`) rather than a temporary lambda inside the co_await expression; GCC 12
// destroys such temporaries twice.
// offloadTo runs it on the given executor instead: a pool of the caller's own, which it can join
// before it goes so that no work of its is left running.
template <class Executor, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offloadTo(Executor pool, F fn) {
    auto home = co_await boost::asio::this_coro::executor;
    // Hop to the pool, do the work there, hop back before touching anything of the caller's.
    co_await boost::asio::post(boost::asio::bind_executor(pool, boost::asio::use_awaitable));
    std::optional<std::invoke_result_t<F&>> result;
    std::exception_ptr failure;
    try {
        result.emplace(fn());
    } catch (...) {
        failure = std::current_exception();
    }
    co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F fn) {
    return offloadTo(blockingPool().get_executor(), std::move(fn));
}

}  // namespace zephra
