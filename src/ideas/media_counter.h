// Media file counts per idea, kept per folder state: a folder's tree is walked again only where a
// folder changed (its identity or change times differ), so a listing checks each media folder with
// a few stat calls instead of reading it. Given a FolderWatch, every media folder is watched and
// nothing is checked at all until a change notice arrives; folders that cannot be watched (and
// links, whose targets no notice covers) are checked on every pass as without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder_watch.h"
#include "ideas/file_state.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

class MediaCounter {
  public:
    explicit MediaCounter(fs::path mediaDir,
                          std::chrono::nanoseconds trustMargin = kDefaultTrustMargin,
                          std::shared_ptr<FolderWatch> watch = nullptr);
    ~MediaCounter();
    MediaCounter(const MediaCounter&) = delete;
    MediaCounter& operator=(const MediaCounter&) = delete;

    // Brings the counter in line with the disk: counts asked for afterwards reflect it as it is
    // now. Returns the counter's generation, which changes whenever counts may have changed.
    // Without change notices (or with nothing watched) it reads the media directory's folder
    // names and forgets the trees of folders that are gone; when every folder is watched and no
    // notice came, it does nothing.
    std::uint64_t beginPass();
    // Regular files at any depth under <media>/<idea name>, as countMediaFiles counts them.
    std::int64_t count(std::string_view ideaName);
    // The counts above 0 by idea name, as count() gives them after this pass.
    std::unordered_map<std::string, std::int64_t> nonEmptyCounts();

    // The first reading of every idea's folder can be done on another thread: readForest() there
    // (it touches nothing of the counter's), then adopt() here, which watches the folders read.
    // A folder changed in between shows by its state and is read again when it is counted.
    struct Forest;
    static std::shared_ptr<Forest> readForest(const fs::path& mediaDir,
                                              std::chrono::nanoseconds trustMargin);
    // Takes in at most budget of the forest's idea folders; false while some are left.
    bool adopt(Forest& forest, std::size_t budget = static_cast<std::size_t>(-1));
    // The counts above 0 by idea name that the forest's trees give (as count() will).
    static const std::unordered_map<std::string, std::int64_t>& forestCounts(const Forest& forest);
    // The names of the media directory's entries as of the last pass.
    std::vector<std::string> folderNames() const;
    // True until trees were adopted or counted: a first pass would read every folder here.
    bool cold() const { return !primed_ && trees_.empty(); }
    const fs::path& mediaDir() const { return mediaDir_; }
    std::chrono::nanoseconds trustMargin() const { return trustMargin_; }

    // Folders read (not answered from the cache) since construction; for tests and benchmarks.
    std::uint64_t foldersRead() const { return foldersRead_; }
    // Passes that looked at the disk since construction; for tests and benchmarks.
    std::uint64_t passes() const { return passes_; }

    struct Node;

  private:
    std::int64_t countUncached(const std::string& ideaName);
    std::int64_t countNode(Node& node, const std::string& path);
    void readNode(Node& node, const std::string& path, const FileState& state);
    void watchTree(Node& node, const std::string& path);
    bool primed_ = false;
    bool adopting_ = false;
    void onEvent(const FolderEvent& event);
    void dropWatches(Node& node);
    void releaseWatch(Node& node);

    fs::path mediaDir_;
    std::chrono::nanoseconds trustMargin_;
    std::shared_ptr<FolderWatch> watch_;
    int rootWatch_ = -1;
    // A notice came (or nothing has been read yet): the next pass looks at the disk.
    bool changed_ = true;
    // The last pass met something no notice covers (a link, a folder that could not be
    // watched): every pass looks at the disk.
    bool unwatched_ = false;
    // Notices were lost: the next pass reads every folder again.
    bool overflowed_ = false;
    std::uint64_t generation_ = 0;
    std::int64_t passStartNs_ = 0;
    // Top-level entries of the media directory, with their d_type.
    std::unordered_map<std::string, unsigned char> topLevel_;
    std::unordered_map<std::string, std::unique_ptr<Node>> trees_;
    // Which node a watch belongs to (a folder moved inside the tree keeps its watch).
    std::unordered_map<int, Node*> owners_;
    // Counts given since the last pass that looked at the disk.
    std::unordered_map<std::string, std::int64_t> totals_;
    std::uint64_t foldersRead_ = 0;
    std::uint64_t passes_ = 0;
};

}  // namespace zephra::ideas
