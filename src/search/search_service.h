// The server's search component: search.db in the data directory and the indexer that keeps it
// in line with the drafts and packages folders. The index is used on a worker thread of the
// service's own and nowhere else: the check of every page at start, the listings of the folders,
// the indexing (a few hundred files per transaction) and the searches themselves run there, one
// at a time, so neither a rebuild of 100,000 files nor a search holds the server loop. The loop
// keeps the indexer's books (what is indexed at which file state, what waits) and follows the
// folders through change notices of its own (core/folder_watch): a notice queues the file it
// names, nothing on disk is looked at while nothing changes, and the folders are swept (every
// file's state compared) only at start, after the notice queue overflowed or a folder was
// replaced, or every few seconds while a folder cannot be watched. Every search takes the notices
// that came and indexes a batch of what waits before it asks the index.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_watch.h"
#include "search/search_index.h"
#include "search/search_indexer.h"

namespace zephra::search {

class SearchService {
  public:
    // Files indexed per transaction on the worker while the index catches up.
    static constexpr std::size_t kStepFiles = 256;
    // Up to this many waiting files a search has indexed before it answers; more (a rebuild)
    // follow in the background.
    static constexpr std::size_t kCatchUpFiles = 256;
    // How often the folders are swept while one cannot be watched.
    static constexpr std::chrono::seconds kScanInterval{2};
    // Files indexed after which the write-ahead log is emptied once the index has caught up.
    static constexpr std::uint64_t kCheckpointFiles = 1000;
    // How often the notices are taken when no search takes them.
    static constexpr std::chrono::milliseconds kNoticeInterval{200};

    // Whether the service follows change notices or sweeps the folders every kScanInterval.
    enum class Notices { Watch, None };

    // Opens (or makes again) <dataDir>/search.db for the two folders, reading only its first
    // page; start() checks the rest.
    SearchService(boost::asio::any_io_executor executor, const fs::path& dataDir,
                  const fs::path& draftsDir, const fs::path& packagesDir,
                  Notices notices = Notices::Watch);
    ~SearchService();

    // Starts the background task: it watches the folders, checks the index and lists the folders
    // on the worker, then indexes what the index lacks and follows the notices.
    void start();
    void stop();

    void setCommentSource(SearchIndexer::CommentSource source);
    // The comments on a file changed: index it again.
    void noteComments(DocKind kind, const std::string& name);

    // Catches up with the folders (the notices taken, a batch of what waits indexed), then asks
    // the index on the worker; an empty page until the index is ready.
    boost::asio::awaitable<SearchPage> search(ParsedQuery query, std::optional<std::string> status,
                                              std::int64_t limit, std::int64_t offset);

    // True once the index is checked and the folders listed.
    bool ready() const { return indexer_ != nullptr; }
    // True while the index is not ready or files wait to be indexed (answers may miss them).
    bool indexing() const { return !indexer_ || indexer_->pending() > 0 || batches_ > 0; }
    // True when the opening found no usable index (a damaged one may still be found by the check
    // on the worker; it is made again then and logged).
    bool rebuilt() const { return rebuilt_; }
    // True while change notices cover both folders.
    bool watched() const;
    // Sweeps of the folders (every file's state looked at) since construction, the one at start
    // included; for tests and benchmarks.
    std::uint64_t sweeps() const { return sweeps_; }
    // Files indexed or dropped since the index was ready; for tests and benchmarks.
    std::uint64_t filesIndexed() const { return indexer_ ? indexer_->filesIndexed() : 0; }

  private:
    // The index checked and its indexer with the folders listed once, as the worker hands them.
    struct Opened {
        std::unique_ptr<SearchIndex> index;
        std::unique_ptr<SearchIndexer> indexer;
    };

    boost::asio::awaitable<void> run();
    boost::asio::awaitable<bool> open();
    // Lists the folders on the worker and applies the listing (unless the service went meanwhile).
    boost::asio::awaitable<void> sweep();
    // Indexes up to budget waiting files on the worker.
    boost::asio::awaitable<void> indexBatch(std::size_t budget);
    // Takes the notices and sweeps when they cannot be trusted (or a folder is not watched and
    // the last sweep is older than kScanInterval, or, for a search, the folder changed).
    boost::asio::awaitable<void> follow(bool forSearch);
    void adopt(Opened opened);
    // Watches the folders not yet watched; a watch set up anew needs a sweep.
    void watchFolders();
    void onNotice(std::size_t folder, const FolderEvent& event);

    boost::asio::any_io_executor executor_;
    fs::path path_;
    std::vector<SearchIndexer::Folder> folders_;
    bool rebuilt_ = false;
    // Null while the worker has them (until ready()).
    std::unique_ptr<SearchIndex> index_;
    std::unique_ptr<SearchIndexer> indexer_;
    SearchIndexer::CommentSource comments_;
    // Comment changes noted before the index was ready.
    std::vector<std::pair<DocKind, std::string>> touched_;
    std::unique_ptr<FolderWatch> watch_;
    std::vector<int> watchIds_;
    bool sweepNeeded_ = false;
    std::uint64_t sweeps_ = 0;
    std::chrono::steady_clock::time_point lastSweep_{};
    // Batches on the worker.
    int batches_ = 0;
    // filesIndexed() when the write-ahead log was last emptied.
    std::uint64_t checkpointedAt_ = 0;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_;
    // Declared last: gone first, its running task finished before anything else of this goes.
    boost::asio::thread_pool worker_{1};
};

}  // namespace zephra::search
