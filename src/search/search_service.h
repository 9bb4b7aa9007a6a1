// The server's search component: search.db in the data directory and the indexer that keeps it
// in line with the drafts and packages folders. The slow looks happen on a worker thread of its
// own: the check of every page of the index at start and the listing of the folders (at start,
// every few seconds and when a search finds a folder changed), so the server answers at once and
// the listings never hold its loop. What they
// find is indexed on the server loop a few files per loop turn, so a rebuild of thousands of files
// never stalls other requests, and every search first catches up with the folders when they
// changed.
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

#include "search/search_index.h"
#include "search/search_indexer.h"

namespace zephra::search {

class SearchService {
  public:
    // Files indexed per loop turn while the index catches up.
    static constexpr std::size_t kStepFiles = 64;
    // Files a search indexes before it answers (the rest follow in the background).
    static constexpr std::size_t kCatchUpFiles = 64;
    static constexpr std::chrono::seconds kScanInterval{2};

    // Opens (or makes again) <dataDir>/search.db for the two folders, reading only its first
    // page; start() checks the rest.
    SearchService(boost::asio::any_io_executor executor, const fs::path& dataDir,
                  const fs::path& draftsDir, const fs::path& packagesDir);
    ~SearchService();

    // Starts the background task: it checks the index and lists the folders on the worker, then
    // indexes what the index lacks and sweeps the folders every kScanInterval.
    void start();
    void stop();

    void setCommentSource(SearchIndexer::CommentSource source);
    // The comments on a file changed: index it again.
    void noteComments(DocKind kind, const std::string& name);

    // Catches up with the folders (a folder that changed is listed on the worker while the loop
    // serves others), then asks the index; an empty page until the index is ready.
    boost::asio::awaitable<SearchPage> search(ParsedQuery query, std::optional<std::string> status,
                                              std::int64_t limit, std::int64_t offset);

    // True once the index is checked and the folders listed.
    bool ready() const { return indexer_ != nullptr; }
    // True while the index is not ready or files wait to be indexed (answers may miss them).
    bool indexing() const { return !indexer_ || indexer_->pending() > 0; }
    // True when the opening found no usable index (a damaged one may still be found by the check
    // on the worker; it is made again then and logged).
    bool rebuilt() const { return rebuilt_; }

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
    void adopt(Opened opened);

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
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_;
    // Declared last: gone first, its running task finished before anything else of this goes.
    boost::asio::thread_pool worker_{1};
};

}  // namespace zephra::search
