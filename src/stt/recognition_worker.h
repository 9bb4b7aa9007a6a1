// RecognitionWorker: one thread for in-process speech recognition, so that the server loop keeps
// answering while a library works through the audio. Tasks run one at a time in the order given;
// each result (or exception) is posted back to the awaiting coroutine's executor.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace zephra {

class RecognitionWorker {
  public:
    // How long the destructor waits for a task in progress.
    static constexpr std::chrono::seconds kStopWait{5};

    RecognitionWorker() = default;
    // stop(kStopWait) unless stop was called.
    ~RecognitionWorker();
    RecognitionWorker(const RecognitionWorker&) = delete;
    RecognitionWorker& operator=(const RecognitionWorker&) = delete;

    // Runs fn on the worker thread and resumes the caller on its own executor with the result.
    template <class T>
    boost::asio::awaitable<T> run(std::function<T()> fn);

    // Drops the tasks not yet started (on the calling thread) and waits at most limit for the
    // one in progress. True when the thread has ended. False when a task still runs after the
    // limit: the thread is left to finish it alone, its result is never delivered (the awaiting
    // coroutine stays suspended until its executor goes), and whatever the task uses (a loaded
    // library) must stay in memory.
    bool stop(std::chrono::milliseconds limit);

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
        bool busy = false;
        bool abandoned = false;
    };

    void enqueue(std::function<void()> task);
    // Hands the memory freed by a task back to the system, before its result is delivered.
    static void releaseFreedMemory();
    static void loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
    bool stopped_ = false;
};

template <class T>
boost::asio::awaitable<T> RecognitionWorker::run(std::function<T()> fn) {
    namespace asio = boost::asio;
    static_assert(std::is_default_constructible_v<T>);
    auto initiate = [this](auto handler, std::function<T()> work) {
        using Handler = std::decay_t<decltype(handler)>;
        struct State {
            Handler handler;
            std::function<T()> work;
        };
        auto state = std::make_shared<State>(State{std::move(handler), std::move(work)});
        enqueue([state, shared = shared_]() mutable {
            std::exception_ptr error;
            T value{};
            try {
                value = state->work();
            } catch (...) {
                error = std::current_exception();
            }
            releaseFreedMemory();
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned) {
                // The owner gave up waiting and the executor may be gone: the handler (the
                // coroutine frame) is neither resumed nor destroyed here.
                new std::shared_ptr<State>(std::move(state));
                return;
            }
            auto executor = asio::get_associated_executor(state->handler);
            // The posted function takes the only reference: the handler (the awaiting coroutine)
            // is never destroyed on this thread.
            asio::post(executor,
                       [state = std::move(state), error, value = std::move(value)]() mutable {
                           std::move(state->handler)(error, std::move(value));
                       });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, T)>(
        std::move(initiate), asio::use_awaitable, std::move(fn));
}

}  // namespace zephra
