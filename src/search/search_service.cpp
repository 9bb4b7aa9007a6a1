/*
 * Runs one background coroutine on the server's executor and answers searches from the same index.
 * Until the first opening ends, index and indexer travel to a one-thread worker and back; after
 * that the loop owns both and the worker only lists folders. run() opens, sweeps and steps through
 * the queue, while search() does a shorter catch-up of its own before it asks the index. Since any
 * co_await may outlast the service, coroutines keep their own copy of alive_ and test it before
 * touching a member again.
 */
#include "search/search_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.h"
#include "core/offload.h"

namespace zephra::search {

namespace asio = boost::asio;

SearchService::SearchService(asio::any_io_executor executor, const fs::path& dataDir,
                             const fs::path& draftsDir, const fs::path& packagesDir)
    : executor_(std::move(executor)),
      path_(dataDir / SearchIndex::kFileName),
      folders_({{DocKind::Draft, draftsDir}, {DocKind::Package, packagesDir}}),
      index_(std::make_unique<SearchIndex>(path_, SearchIndex::Check::Later)),
      timer_(executor_),
      alive_(std::make_shared<bool>(true)) {
    // Copied now because open() moves index_ to the worker, and rebuilt() must still answer while
    // the pointer is null.
    rebuilt_ = index_->rebuilt();
}

SearchService::~SearchService() {
    *alive_ = false;
    stop();
}

void SearchService::start() {
    asio::co_spawn(executor_, run(), asio::detached);
}

void SearchService::stop() {
    // Nothing clears this flag, so a start() after stop() ends at once. The cancel wakes a task
    // asleep on the timer; a task waiting on the worker sees the flag when it resumes.
    stopped_ = true;
    timer_.cancel();
}

void SearchService::setCommentSource(SearchIndexer::CommentSource source) {
    comments_ = std::move(source);
    if (indexer_) indexer_->setCommentSource(comments_);
}

void SearchService::noteComments(DocKind kind, const std::string& name) {
    if (indexer_) {
        indexer_->touch(kind, name);
    } else {
        touched_.emplace_back(kind, name);
    }
}

asio::awaitable<SearchPage> SearchService::search(ParsedQuery query,
                                                  std::optional<std::string> status,
                                                  std::int64_t limit, std::int64_t offset) {
    SearchPage page;
    // index_ may be null as well at this point, so no line below may run before the indexer is
    // there.
    if (!indexer_) co_return page;
    const std::shared_ptr<bool> alive = alive_;
    try {
        if (indexer_->needsScan()) {
            co_await sweep();
            if (!*alive) co_return page;
        }
        // With 100 files queued, 64 are indexed here and 36 are left for run(), which bounds how
        // long one search holds the loop.
        indexer_->step(kCatchUpFiles);
    } catch (const std::exception& e) {
        if (!*alive) co_return page;
        // The answer comes from the index as it stands; the background task tries again.
        moduleLog("Search", std::string("Index update failed: ") + e.what());
    }
    page = index_->search(query, status, limit, offset);
    co_return page;
}

void SearchService::adopt(Opened opened) {
    index_ = std::move(opened.index);
    indexer_ = std::move(opened.indexer);
    indexer_->setCommentSource(comments_);
    for (const auto& [kind, name] : touched_) indexer_->touch(kind, name);
    touched_.clear();
}

asio::awaitable<bool> SearchService::open() {
    // Index and indexer go to the worker and come back together; nothing of this service is
    // touched there (it may be gone when the work ends).
    auto work = [index = std::move(index_), path = path_, folders = folders_]() mutable {
        // A failed earlier attempt took the index with it, so the retry has to make a new one.
        if (!index) index = std::make_unique<SearchIndex>(path, SearchIndex::Check::Later);
        index->check();
        Opened opened;
        opened.indexer = std::make_unique<SearchIndexer>(*index, folders);
        opened.indexer->scan();
        opened.index = std::move(index);
        return opened;
    };
    const std::shared_ptr<bool> alive = alive_;
    Opened opened = co_await offloadTo(worker_.get_executor(), std::move(work));
    // Dropping the result here destroys the indexer before the index it refers to, by the member
    // order of Opened.
    if (!*alive || stopped_) co_return false;
    adopt(std::move(opened));
    co_return true;
}

asio::awaitable<void> SearchService::sweep() {
    auto work = [folders = folders_] { return SearchIndexer::list(folders); };
    const std::shared_ptr<bool> alive = alive_;
    const SearchIndexer::Listing listing =
        co_await offloadTo(worker_.get_executor(), std::move(work));
    // Sweeps of run() and search() may overlap; apply() sorts out which listing counts.
    if (*alive) indexer_->apply(listing);
}

asio::awaitable<void> SearchService::run() {
    // The service may go while this task waits; alive tells it not to touch it then.
    const std::shared_ptr<bool> alive = alive_;
    bool sweepNow = false;
    while (*alive && !stopped_) {
        try {
            if (!indexer_) {
                if (!co_await open()) break;
            } else if (sweepNow) {
                co_await sweep();
                if (!*alive || stopped_) break;
            }
            sweepNow = false;
            if (indexer_->pending() > 0) {
                indexer_->step(kStepFiles);
                // Posting lets other handlers run between steps: 150 queued files take three
                // turns, of 64, 64 and 22.
                co_await asio::post(executor_, asio::use_awaitable);
                continue;
            }
        } catch (const std::exception& e) {
            if (!*alive) break;
            moduleLog("Search", std::string("Index update failed: ") + e.what());
        }
        // alive is tested first so that stopped_ is not read from a destroyed service.
        if (!*alive || stopped_) break;
        timer_.expires_after(kScanInterval);
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Also reached after an exception, so a failed opening or step is tried again after
        // kScanInterval instead of ending the task.
        sweepNow = true;
    }
}

}  // namespace zephra::search
