// Keeps search.db in line with the drafts and packages folders. Every write path (the routes,
// the job pipeline, sync, imports, files edited by hand) ends as a file in one of the folders, so
// the indexer watches the folders rather than the writers: a scan compares each file's identity,
// size and change times with those it was indexed at and queues what differs; steps index the
// queue a few files at a time, so a full rebuild never holds the server loop for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ideas/file_state.h"
#include "search/search_index.h"

namespace zephra::search {

class SearchIndexer {
  public:
    // The text of the comments on a file (kind, file name); empty when there are none.
    using CommentSource = std::function<std::string(DocKind, const std::string&)>;

    struct Folder {
        DocKind kind;
        fs::path dir;
    };

    static constexpr std::chrono::milliseconds kUnsettledRescan{500};

    SearchIndexer(SearchIndex& index, std::vector<Folder> folders,
                  std::chrono::nanoseconds trustMargin = ideas::kDefaultTrustMargin);

    void setCommentSource(CommentSource source) { comments_ = std::move(source); }

    // Lists the folders and queues every file that is new, changed, gone, or was last read too
    // close to a change to trust.
    void scan();
    // scan() when a folder changed since the last scan (or, at most every kUnsettledRescan, when
    // it was last seen changing); then indexes up to budget queued files. The search route calls
    // it before it asks the index.
    void catchUp(std::size_t budget);
    // Indexes up to budget queued files in one transaction; returns how many it handled.
    std::size_t step(std::size_t budget);
    // Queues one file again (its comments changed); names that are not a listed file name directly
    // in the folder are ignored.
    void touch(DocKind kind, const std::string& name);

    std::size_t pending() const { return queue_.size(); }
    // Files indexed or dropped since construction; for tests and benchmarks.
    std::uint64_t filesIndexed() const { return filesIndexed_; }

  private:
    using Key = std::pair<DocKind, std::string>;
    struct Known {
        ideas::FileState state;
        bool trusted = false;
        bool queued = false;
    };
    struct FolderSeen {
        ideas::FileState state;
        bool settled = false;
    };

    void enqueue(const Key& key);
    void indexOne(const Key& key, std::int64_t startNs);
    const fs::path* folderOf(DocKind kind) const;

    SearchIndex& index_;
    std::vector<Folder> folders_;
    std::vector<FolderSeen> seen_;
    std::chrono::nanoseconds trustMargin_;
    CommentSource comments_;
    std::map<Key, Known> known_;
    std::deque<Key> queue_;
    std::uint64_t filesIndexed_ = 0;
    std::chrono::steady_clock::time_point lastScan_{};
};

}  // namespace zephra::search
