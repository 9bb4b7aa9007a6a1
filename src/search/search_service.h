// The server's search component: search.db in the data directory and the indexer that keeps it
// in line with the drafts and packages folders. Runs on the server loop: a background task scans
// the folders every few seconds and indexes what changed a few files per loop turn (so a rebuild
// of thousands of files never stalls other requests), and every search first catches up with the
// folders when they changed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

    // Opens (or makes again) <dataDir>/search.db for the two folders.
    SearchService(boost::asio::any_io_executor executor, const fs::path& dataDir,
                  const fs::path& draftsDir, const fs::path& packagesDir);
    ~SearchService();

    // Starts the background task (the first scan queues every file the index lacks).
    void start();
    void stop();

    void setCommentSource(SearchIndexer::CommentSource source);
    // The comments on a file changed: index it again.
    void noteComments(DocKind kind, const std::string& name);

    // Catches up with the folders, then asks the index. Throws QueryError for a bad query.
    SearchPage search(const ParsedQuery& query, const std::optional<std::string>& status,
                      std::int64_t limit, std::int64_t offset);

    // True while files wait to be indexed (answers may miss them).
    bool indexing() const { return indexer_.pending() > 0; }
    bool rebuilt() const { return index_.rebuilt(); }
    std::int64_t documentCount() { return index_.documentCount(); }

  private:
    boost::asio::awaitable<void> run();

    boost::asio::any_io_executor executor_;
    SearchIndex index_;
    SearchIndexer indexer_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace zephra::search
