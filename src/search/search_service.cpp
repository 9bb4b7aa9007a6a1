#include "search/search_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.h"

namespace zephra::search {

namespace asio = boost::asio;

SearchService::SearchService(asio::any_io_executor executor, const fs::path& dataDir,
                             const fs::path& draftsDir, const fs::path& packagesDir)
    : executor_(std::move(executor)),
      index_(dataDir / SearchIndex::kFileName),
      indexer_(index_, {{DocKind::Draft, draftsDir}, {DocKind::Package, packagesDir}}),
      timer_(executor_),
      alive_(std::make_shared<bool>(true)) {}

SearchService::~SearchService() {
    *alive_ = false;
    stop();
}

void SearchService::start() {
    asio::co_spawn(executor_, run(), asio::detached);
}

void SearchService::stop() {
    stopped_ = true;
    timer_.cancel();
}

void SearchService::setCommentSource(SearchIndexer::CommentSource source) {
    indexer_.setCommentSource(std::move(source));
}

void SearchService::noteComments(DocKind kind, const std::string& name) {
    indexer_.touch(kind, name);
}

SearchPage SearchService::search(const ParsedQuery& query, const std::optional<std::string>& status,
                                 std::int64_t limit, std::int64_t offset) {
    try {
        indexer_.catchUp(kCatchUpFiles);
    } catch (const std::exception& e) {
        // The answer comes from the index as it stands; the background task tries again.
        moduleLog("Search", std::string("Index update failed: ") + e.what());
    }
    return index_.search(query, status, limit, offset);
}

asio::awaitable<void> SearchService::run() {
    // The service may go while this task waits; alive tells it not to touch it then.
    const std::shared_ptr<bool> alive = alive_;
    bool scanNow = true;
    while (*alive && !stopped_) {
        try {
            if (scanNow) indexer_.scan();
            scanNow = false;
            if (indexer_.pending() > 0) {
                indexer_.step(kStepFiles);
                co_await asio::post(executor_, asio::use_awaitable);
                continue;
            }
        } catch (const std::exception& e) {
            moduleLog("Search", std::string("Index update failed: ") + e.what());
        }
        if (!*alive || stopped_) break;
        timer_.expires_after(kScanInterval);
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        scanNow = true;
    }
}

}  // namespace zephra::search
