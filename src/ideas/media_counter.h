// Media file counts per idea, kept per folder state: a folder's tree is walked again only where a
// folder changed (its identity or change times differ), so a listing checks each media folder with
// a few stat calls instead of reading it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ideas/file_state.h"

namespace zephra::ideas {

namespace fs = std::filesystem;

class MediaCounter {
  public:
    explicit MediaCounter(fs::path mediaDir,
                          std::chrono::nanoseconds trustMargin = kDefaultTrustMargin);
    ~MediaCounter();

    // Reads the media directory's folder names; counts asked for afterwards reflect the disk as it
    // is now. Forgets the trees of folders that are gone.
    void beginPass();
    // Regular files at any depth under <media>/<idea name>, as countMediaFiles counts them.
    std::int64_t count(std::string_view ideaName);

    // Folders read (not answered from the cache) since construction; for tests and benchmarks.
    std::uint64_t foldersRead() const { return foldersRead_; }

    struct Node;

  private:
    std::int64_t countNode(Node& node, const std::string& path);
    void readNode(Node& node, const std::string& path, const FileState& state);

    fs::path mediaDir_;
    std::chrono::nanoseconds trustMargin_;
    std::int64_t passStartNs_ = 0;
    // Top-level entries of the media directory in this pass, with their d_type.
    std::unordered_map<std::string, unsigned char> topLevel_;
    std::unordered_map<std::string, std::unique_ptr<Node>> trees_;
    std::uint64_t foldersRead_ = 0;
};

}  // namespace zephra::ideas
