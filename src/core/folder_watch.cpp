#include "core/folder_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zephra {

namespace {

// Entries added, written, changed in their attributes (a chmod can make a file unreadable),
// removed and renamed; the folder's own removal or renaming.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// True for file systems whose files other machines change (network file systems) or whose changes
// come from a user-space server (FUSE): inotify reports only what this kernel does to them.
bool changesComeFromElsewhere(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs, rclone, ...)
        case 0x00C36400:  // Ceph
        case 0x01021997:  // 9P
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
        case 0x564C:      // NCP
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
            return true;
        default:
            return false;
    }
}

}  // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::add(const std::string& path, Sink sink) {
    if (fd_ < 0 || changesComeFromElsewhere(path)) return -1;
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) return -1;
    sinks_[wd] = std::move(sink);
    return wd;
}

void FolderWatch::remove(int watch) {
    if (sinks_.erase(watch) > 0 && fd_ >= 0) ::inotify_rm_watch(fd_, watch);
}

std::size_t FolderWatch::drain() {
    if (fd_ < 0) return 0;
    std::size_t handed = 0;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: the queue is empty
        for (ssize_t at = 0; at < n;) {
            inotify_event raw;
            std::memcpy(&raw, buffer + at, sizeof raw);
            const char* nameStart = buffer + at + sizeof raw;
            at += static_cast<ssize_t>(sizeof raw + raw.len);
            ++handed;
            FolderEvent event;
            event.watch = raw.wd;
            if (raw.mask & IN_Q_OVERFLOW) {
                event.watch = -1;
                event.overflow = true;
                std::vector<Sink> all;
                all.reserve(sinks_.size());
                for (const auto& [wd, sink] : sinks_) all.push_back(sink);
                for (const auto& sink : all) sink(event);
                continue;
            }
            auto it = sinks_.find(raw.wd);
            if (it == sinks_.end()) continue;  // removed meanwhile
            // The name is padded with NULs up to len.
            event.name = std::string_view(nameStart, ::strnlen(nameStart, raw.len));
            event.isFolder = (raw.mask & IN_ISDIR) != 0;
            event.contentOnly =
                !event.name.empty() && (raw.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                                    IN_MOVED_TO | IN_IGNORED)) == 0;
            const bool ended = (raw.mask & IN_IGNORED) != 0;
            event.folderGone = ended || (raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT));
            Sink sink = it->second;
            if (ended) {
                sinks_.erase(it);
            } else if (event.folderGone) {
                // A folder renamed away is still watched where it went: end that watch, its
                // events would name entries of a folder nobody asked about.
                remove(raw.wd);
            }
            sink(event);
        }
    }
    return handed;
}

}  // namespace zephra
