#include "jobs/job_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zephra {

namespace asio = boost::asio;

JobListener::JobListener(asio::any_io_executor executor) : signal_(std::move(executor)) {}

JobListener::~JobListener() {
    cancel();
}

asio::awaitable<JobListener::Next> JobListener::next(
    std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (closed()) co_return Next{Wake::Closed, nullptr};
        if (head_ < pending_.size()) {
            JobEvent e = std::move(pending_[head_++]);
            if (head_ == pending_.size()) {
                pending_.clear();
                head_ = 0;
            }
            co_return Next{Wake::Event, std::move(e)};
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return Next{Wake::Timeout, nullptr};
        signal_.expires_at(deadline);
        // Woken early (cancelled) by deliver() or cancel(); the loop sorts out why.
        co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void JobListener::cancel() {
    if (closed()) return;
    pending_.clear();
    head_ = 0;
    signal_.cancel();
    close();
}

void JobListener::deliver(const JobEvent& event) {
    if (closed()) return;
    if (pending() >= kMaxPending) {
        // The reader has stopped reading; keeping everything for it would grow without bound.
        cancel();
        return;
    }
    pending_.push_back(event);
    signal_.cancel();
}

}  // namespace zephra
