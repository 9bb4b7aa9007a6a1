/*
 * A background coroutine and the search calls share the same steps: follow folder changes, take a
 * batch of waiting files, index it. Blocking work is packed into closures and sent to the
 * one-thread worker, which keeps index use in sequence; the results are applied to the indexer
 * after the co_await. Since the service may be destroyed during such a wait, coroutines copy
 * alive_ beforehand and test it before touching members again. Until open() has handed back an
 * indexer, searches return an empty page and comment changes are noted for later.
 */
#include "search/search_service.h"

#include <algorithm>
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
                             const fs::path& draftsDir, const fs::path& packagesDir,
                             Notices notices)
    : executor_(std::move(executor)),
      path_(dataDir / SearchIndex::kFileName),
      folders_({{DocKind::Draft, draftsDir}, {DocKind::Package, packagesDir}}),
      index_(std::make_unique<SearchIndex>(path_, SearchIndex::Check::Later)),
      watchIds_(folders_.size(), -1),
      timer_(executor_),
      alive_(std::make_shared<bool>(true)) {
    rebuilt_ = index_->rebuilt();
    if (notices == Notices::Watch) {
        watch_ = std::make_unique<FolderWatch>();
        if (!watch_->valid()) watch_.reset();
    }
}

// Suspended coroutines keep their own pointer to the flag, so on resuming they read false and
// leave the members alone.
SearchService::~SearchService() {
    *alive_ = false;
    stop();
    // Finishes the worker's task before the index it may use goes.
    worker_.join();
}

void SearchService::start() {
    asio::co_spawn(executor_, run(), asio::detached);
}

void SearchService::stop() {
    stopped_ = true;
    timer_.cancel();
}

bool SearchService::watched() const {
    return watch_ &&
           std::all_of(watchIds_.begin(), watchIds_.end(), [](int id) { return id >= 0; });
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

void SearchService::watchFolders() {
    if (!watch_) return;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        if (watchIds_[i] >= 0) continue;
        watchIds_[i] = watch_->add(folders_[i].dir.string(),
                                   [this, i](const FolderEvent& event) { onNotice(i, event); });
        // What changed before the watch was set sent no notice.
        if (watchIds_[i] >= 0) sweepNeeded_ = true;
    }
}

void SearchService::onNotice(std::size_t folder, const FolderEvent& event) {
    if (event.overflow) {
        sweepNeeded_ = true;
    } else if (event.folderGone) {
        // Compared because a late notice may carry the id of a watch since replaced: if the folder
        // was watched again as 7, a notice for 3 must not clear it.
        if (event.watch == watchIds_[folder]) watchIds_[folder] = -1;
        sweepNeeded_ = true;
    } else if (!event.isFolder && indexer_) {
        indexer_->noticed(folders_[folder].kind, event.name);
    }
}

asio::awaitable<void> SearchService::follow(bool forSearch) {
    if (watch_) {
        watch_->drain();
        // After drain(), so a folder just reported gone is watched again in the same round, and
        // the sweep this asks for follows below.
        watchFolders();
    }
    indexer_->checkLinks();
    bool sweepNow = sweepNeeded_ || indexer_->sweepWanted();
    if (!sweepNow && !watched()) {
        // Without notices: a search sweeps when a folder changed (or was last seen changing),
        // the background task every kScanInterval.
        sweepNow = forSearch ? indexer_->needsScan()
                             : std::chrono::steady_clock::now() - lastSweep_ >= kScanInterval;
    }
    if (sweepNow) co_await sweep();
}

asio::awaitable<SearchPage> SearchService::search(ParsedQuery query,
                                                  std::optional<std::string> status,
                                                  std::int64_t limit, std::int64_t offset) {
    SearchPage page;
    if (!indexer_) co_return page;
    const std::shared_ptr<bool> alive = alive_;
    try {
        co_await follow(true);
        if (!*alive) co_return page;
        // A few changes are indexed before the answer; a rebuild goes on in the background
        // (the answer says "indexing").
        if (indexer_->pending() > 0 && indexer_->pending() <= kCatchUpFiles) {
            // 256 waiting files are still indexed first, in one batch; with 257 the search indexes
            // none and answers from the index as it stands.
            co_await indexBatch(kCatchUpFiles);
        }
        if (!*alive) co_return page;
    } catch (const std::exception& e) {
        if (!*alive) co_return page;
        // The answer comes from the index as it stands; the background task tries again.
        moduleLog("Search", std::string("Index update failed: ") + e.what());
    }
    auto work = [index = index_.get(), query = std::move(query), status = std::move(status), limit,
                 offset] { return index->search(query, status, limit, offset); };
    // Outside the try, so a failing query throws to the caller, unlike a failed update. After the
    // wait just the local page is used, so alive needs no further test.
    page = co_await offloadTo(worker_.get_executor(), std::move(work));
    co_return page;
}

void SearchService::adopt(Opened opened) {
    // The indexer holds a reference to the index; moving the unique_ptr leaves the object where it
    // is, so the reference stays good.
    index_ = std::move(opened.index);
    indexer_ = std::move(opened.indexer);
    indexer_->setCommentSource(comments_);
    for (const auto& [kind, name] : touched_) indexer_->touch(kind, name);
    touched_.clear();
}

asio::awaitable<bool> SearchService::open() {
    // Watched first: what changes while the worker lists the folders is noticed.
    watchFolders();
    // The scan below serves as the sweep that a new watch asks for.
    sweepNeeded_ = false;
    // Index and indexer go to the worker and come back together; nothing of this service is
    // touched there (it may be gone when the work ends).
    auto work = [index = std::move(index_), path = path_, folders = folders_]() mutable {
        // Null on a retry: an attempt that threw took the index with it.
        if (!index) index = std::make_unique<SearchIndex>(path, SearchIndex::Check::Later);
        // The check may make a damaged index again, so it comes before the indexer is built on it.
        index->check();
        Opened opened;
        opened.indexer = std::make_unique<SearchIndexer>(*index, folders);
        opened.indexer->scan();
        opened.index = std::move(index);
        return opened;
    };
    const std::shared_ptr<bool> alive = alive_;
    Opened opened = co_await offloadTo(worker_.get_executor(), std::move(work));
    // alive is tested first because stopped_ is a member and goes with the service.
    if (!*alive || stopped_) co_return false;
    ++sweeps_;
    lastSweep_ = std::chrono::steady_clock::now();
    adopt(std::move(opened));
    co_return true;
}

asio::awaitable<void> SearchService::sweep() {
    // Cleared before the wait, so an overflow noticed while the worker lists sets it again and
    // brings another sweep.
    sweepNeeded_ = false;
    ++sweeps_;
    lastSweep_ = std::chrono::steady_clock::now();
    auto work = [folders = folders_] { return SearchIndexer::list(folders); };
    const std::shared_ptr<bool> alive = alive_;
    const SearchIndexer::Listing listing =
        co_await offloadTo(worker_.get_executor(), std::move(work));
    if (*alive) indexer_->apply(listing);
}

asio::awaitable<void> SearchService::indexBatch(std::size_t budget) {
    std::vector<SearchIndexer::BatchItem> batch = indexer_->takeBatch(budget);
    if (batch.empty()) co_return;
    const std::shared_ptr<bool> alive = alive_;
    // Taken files have left the queue but are not indexed yet; the count keeps indexing() true for
    // them.
    ++batches_;
    auto work = [index = index_.get(), folders = folders_, batch,
                 margin = indexer_->trustMargin()] {
        return SearchIndexer::indexBatch(*index, folders, batch, margin);
    };
    std::vector<SearchIndexer::BatchResult> results;
    try {
        results = co_await offloadTo(worker_.get_executor(), std::move(work));
    } catch (...) {
        if (!*alive) co_return;
        --batches_;
        indexer_->batchFailed(batch);
        throw;
    }
    if (!*alive) co_return;
    --batches_;
    indexer_->applyBatch(results);
}

asio::awaitable<void> SearchService::run() {
    // The service may go while this task waits; alive tells it not to touch it then.
    const std::shared_ptr<bool> alive = alive_;
    while (*alive && !stopped_) {
        try {
            if (!indexer_) {
                if (!co_await open()) break;
            } else {
                co_await follow(false);
                if (!*alive || stopped_) break;
            }
            if (indexer_->pending() > 0) {
                co_await indexBatch(kStepFiles);
                if (!*alive || stopped_) break;
                // Lets other handlers on the executor run between the batches of a long rebuild;
                // the continue then skips the timer.
                co_await asio::post(executor_, asio::use_awaitable);
                continue;
            }
            // Reached with an empty queue. With checkpointedAt_ at 0, 1200 files indexed trigger a
            // checkpoint, and the next is due at 2200.
            if (indexer_->filesIndexed() - checkpointedAt_ >= kCheckpointFiles) {
                checkpointedAt_ = indexer_->filesIndexed();
                auto work = [index = index_.get()] {
                    index->checkpoint();
                    return true;
                };
                co_await offloadTo(worker_.get_executor(), std::move(work));
                if (!*alive || stopped_) break;
            }
        } catch (const std::exception& e) {
            if (!*alive) break;
            moduleLog("Search", std::string("Index update failed: ") + e.what());
        }
        if (!*alive || stopped_) break;
        // An exception also ends up here, so a failing step is tried again after 200 ms rather
        // than at once.
        timer_.expires_after(kNoticeInterval);
        boost::system::error_code ec;
        // stop() cancels this wait; the error lands in ec instead of throwing, and the loop
        // condition then ends the task.
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace zephra::search
