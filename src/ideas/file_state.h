// What the catalogue caches are keyed by: a file's or folder's identity, size and change times,
// and the rule that decides when a cached reading may be trusted.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace zephra::ideas {

// How long after its last change a file's reading is still re-checked by content: a change made
// within the timestamp granularity of the file system could leave the times unchanged.
inline constexpr std::chrono::nanoseconds kDefaultTrustMargin = std::chrono::seconds(2);

struct FileState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;

    static FileState of(const struct stat& st) {
        auto ns = [](const timespec& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        };
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
    }

    // A reading taken at readStartNs (wall clock) stands for this state only when both times lie
    // further back than the margin: any later change then carries a later time.
    bool settledBefore(std::int64_t readStartNs, std::chrono::nanoseconds margin) const {
        const std::int64_t limit = readStartNs - margin.count();
        return mtimeNs < limit && ctimeNs < limit;
    }

    bool operator==(const FileState&) const = default;
};

inline std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zephra::ideas
