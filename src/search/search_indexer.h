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
#include <string_view>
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

    // The folders as one look found them: each folder's own state (taken before its entries) and
    // its files by name. Made by list(), which only reads the file system and so may run on any
    // thread; applied to the indexer by apply().
    struct FolderListing {
        bool present = false;
        ideas::FileState state;
        std::vector<std::pair<std::string, ideas::FileState>> files;  // sorted by name
        // The names among them that are links (their targets' state is listed).
        std::vector<std::string> links;
    };
    struct Listing {
        std::int64_t startNs = 0;                     // wall clock when the look began
        std::chrono::steady_clock::time_point taken;  // the same, for ordering looks
        std::vector<FolderListing> folders;
    };

    static constexpr std::chrono::milliseconds kUnsettledRescan{500};

    SearchIndexer(SearchIndex& index, std::vector<Folder> folders,
                  std::chrono::nanoseconds trustMargin = ideas::kDefaultTrustMargin);

    void setCommentSource(CommentSource source) { comments_ = std::move(source); }

    // Lists the folders and queues every file that is new, changed, gone, or was last read too
    // close to a change to trust: apply(list()).
    void scan();
    // Looks at the folders (their files' identity, size and change times). Shares nothing with
    // an indexer, so it may run on a worker thread while the indexer serves searches.
    static Listing list(const std::vector<Folder>& folders);
    const std::vector<Folder>& folders() const { return folders_; }
    // Queues what the listing shows new, changed, gone or untrusted. A listing taken before the
    // last one applied is dropped (that one saw at least as much); returns whether it was applied.
    bool apply(const Listing& listing);
    // True when a folder changed since the last scan (or, at most every kUnsettledRescan, when it
    // was last seen changing): a search must look at the folders before it asks the index.
    bool needsScan() const;
    // scan() when needsScan(), then indexes up to budget queued files.
    void catchUp(std::size_t budget);
    // Indexes up to budget queued files in one transaction; returns how many it handled:
    // applyBatch(indexBatch(index, folders(), takeBatch(budget))).
    std::size_t step(std::size_t budget);

    // The three parts of a step, for an index kept on another thread. takeBatch takes up to
    // budget files off the queue with their comments; indexBatch reads and indexes them in one
    // transaction (it shares nothing with an indexer: any thread, as long as one at a time uses
    // the index) and throws when it fails, having rolled back; applyBatch takes in what it read.
    // A failed batch is handed to batchFailed: its files go back to the queue, and nothing read
    // before is trusted (a sweep checks every file again).
    struct BatchItem {
        DocKind kind = DocKind::Draft;
        std::string name;
        std::string comments;
    };
    struct BatchResult {
        DocKind kind = DocKind::Draft;
        std::string name;
        bool gone = false;  // missing or unreadable: out of the index
        ideas::FileState state;
        bool trusted = false;
    };
    std::vector<BatchItem> takeBatch(std::size_t budget);
    static std::vector<BatchResult> indexBatch(SearchIndex& index,
                                               const std::vector<Folder>& folders,
                                               const std::vector<BatchItem>& batch,
                                               std::chrono::nanoseconds trustMargin);
    void applyBatch(const std::vector<BatchResult>& results);
    void batchFailed(const std::vector<BatchItem>& batch);
    std::chrono::nanoseconds trustMargin() const { return trustMargin_; }
    // True after a failed batch until a listing is applied.
    bool sweepWanted() const { return sweepWanted_; }
    // Queues one file named by a change notice (names of files the folders do not list are
    // ignored).
    void noticed(DocKind kind, std::string_view name);
    // Queues one file again (its comments changed); names that are not a listed file name directly
    // in the folder are ignored.
    void touch(DocKind kind, const std::string& name);

    std::size_t pending() const { return queue_.size(); }
    // Links in the folders lead to files no change notice comes from: their targets' state is
    // compared with the indexed one at every call, and what differs is queued.
    void checkLinks();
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

    SearchIndex& index_;
    std::vector<Folder> folders_;
    std::vector<FolderSeen> seen_;
    std::chrono::nanoseconds trustMargin_;
    CommentSource comments_;
    std::map<Key, Known> known_;
    std::deque<Key> queue_;
    std::uint64_t filesIndexed_ = 0;
    // When the last listing applied was taken.
    std::chrono::steady_clock::time_point lastScan_{};
    // The names the last listing applied found to be links.
    std::vector<Key> links_;
    // A batch failed since the last listing applied.
    bool sweepWanted_ = false;
};

}  // namespace zephra::search
