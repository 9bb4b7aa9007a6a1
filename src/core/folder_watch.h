// Change notices for folders (Linux inotify): each watched folder reports the names of entries
// created, changed, removed or renamed in it, and its own removal. Nothing waits: drain() hands
// over what the kernel queued so far, so a reader that drains before it looks at the disk sees
// every change made before that moment. Not recursive: every folder is watched on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zephra {

struct FolderEvent {
    // The watch the event belongs to; -1 for an overflow.
    int watch = -1;
    // The entry's name inside the folder; empty for events about the folder itself.
    std::string_view name;
    // The entry is a folder.
    bool isFolder = false;
    // Only the entry's content or attributes changed (written, closed after writing, chmod):
    // the folder still holds the same entries.
    bool contentOnly = false;
    // The folder itself is gone (removed, renamed away, unmounted): its watch has ended and
    // nothing more comes from it.
    bool folderGone = false;
    // The kernel's queue overflowed: events were lost, every watched folder must be read again.
    // Delivered to every sink.
    bool overflow = false;
};

class FolderWatch {
  public:
    using Sink = std::function<void(const FolderEvent&)>;

    // Opens an inotify instance; valid() is false when the system refuses one (limit reached).
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Watches the folder at path (a link to a folder is followed) and hands its events to sink.
    // Watching a folder already watched gives the same watch and replaces its sink. Returns the
    // watch, or -1 when it cannot be set (no such folder, not a folder, watch limit reached) or
    // would miss changes: on network and FUSE file systems changes made elsewhere send no notice.
    int add(const std::string& path, Sink sink);
    // Ends a watch; its queued events are dropped.
    void remove(int watch);

    // Hands every queued event to its watch's sink (an overflow to every sink) without waiting.
    // Returns the number of events handed over. Sinks may add and remove watches.
    std::size_t drain();

    std::size_t watchCount() const { return sinks_.size(); }

  private:
    int fd_ = -1;
    std::unordered_map<int, Sink> sinks_;
};

}  // namespace zephra
