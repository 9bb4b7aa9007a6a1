/*
 * Sweeps the trash in a coroutine on the given loop, once at start and then after each hour's
 * wait. The setting is read anew each round, so a change counts from the next sweep. The coroutine
 * is detached and uses the object's members, so the object and the config it refers to must
 * outlive it.
 */
#include "server/trash_sweep.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.h"
#include "server/bin_routes.h"

namespace zephra {

namespace asio = boost::asio;

TrashSweep::TrashSweep(asio::any_io_executor loop, const AppConfig& config,
                       std::filesystem::path trashDir)
    : loop_(loop), config_(config), trashDir_(std::move(trashDir)), timer_(loop) {}

void TrashSweep::start() {
    asio::co_spawn(loop_, run(), asio::detached);
}

void TrashSweep::stop() {
    // The flag ends a run that isn't waiting; the cancel wakes one that is.
    stopped_ = true;
    timer_.cancel();
}

int TrashSweep::days() const {
    const json::value* section = config_.topLevel("trash");
    if (!section || !section->is_object()) return 0;
    const auto* v = section->get_object().if_contains("empty_after_days");
    // 30 gives 30; -1, 100001, 7.5 and "30" give 0. The upper bound also keeps the cast to int
    // exact.
    if (!v || !v->is_int64() || v->get_int64() < 0 || v->get_int64() > 100000) return 0;
    return static_cast<int>(v->get_int64());
}

asio::awaitable<void> TrashSweep::run() {
    while (!stopped_) {
        const int d = days();
        if (d > 0) {
            const auto removed =
                bin_routes::emptyOldTrash(trashDir_, d, std::chrono::system_clock::now());
            if (removed > 0)
                consoleLine(
                    fmt::format("[OK] Trash: {} drafts older than {} days deleted", removed, d));
        }
        timer_.expires_after(std::chrono::hours(1));
        boost::system::error_code ec;
        // A cancelled wait arrives in ec instead of as an exception.
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

}  // namespace zephra
