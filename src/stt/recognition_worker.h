// RecognitionWorker: one thread for in-process speech recognition, so that the server loop keeps
// answering while a library works through the audio. Tasks run one at a time in the order given;
// each result (or exception) is posted back to the awaiting coroutine's executor.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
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
    RecognitionWorker() = default;
    // Waits for the task in progress; tasks not yet started are dropped on the calling thread.
    ~RecognitionWorker();
    RecognitionWorker(const RecognitionWorker&) = delete;
    RecognitionWorker& operator=(const RecognitionWorker&) = delete;

    // Runs fn on the worker thread and resumes the caller on its own executor with the result.
    template <class T>
    boost::asio::awaitable<T> run(std::function<T()> fn);

  private:
    void enqueue(std::function<void()> task);
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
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
        enqueue([state]() mutable {
            std::exception_ptr error;
            T value{};
            try {
                value = state->work();
            } catch (...) {
                error = std::current_exception();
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
