// Change notices for folders: what each change on disk reports, a folder that goes away, and an
// overflowing queue.
#include "core/folder_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"

using zephra::FolderEvent;
using zephra::FolderWatch;
using zephra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Makes real changes in temporary folders and checks what FolderWatch reports about them. A test
// registers a folder with add(), changes something on disk and calls drain(), which passes the
// waiting events to the sink of each folder and returns 0 when there were none. Seen gathers those
// events. Its sink holds a pointer to the Seen object, so that object must stay in place while the
// watch can still deliver to it.
struct Seen {
    std::set<std::string> names;
    bool entriesChanged = false;  // an event other than a content or attribute change
    int gone = 0;
    int overflows = 0;
    FolderWatch::Sink sink() {
        return [this](const FolderEvent& e) {
            if (e.overflow) ++overflows;
            if (e.folderGone) ++gone;
            // An event without a name is about the folder itself or the queue, so it counts
            // towards neither the names nor the changed entries.
            if (!e.name.empty()) names.emplace(e.name);
            if (!e.name.empty() && !e.contentOnly) entriesChanged = true;
        };
    }
};

TEST(FolderWatch, EveryKindOfChangeNamesItsEntry) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::set<std::string> expected;
        bool entriesChanged;
    };
    // Creating a file also writes to it, but one event that is more than a content change is
    // enough to set entriesChanged. Appending and chmod leave the list of entries as it was, so
    // there it must stay false. A rename reports the old and the new name.
    const std::vector<Case> cases = {
        {"create", [](const fs::path& d) { std::ofstream(d / "new.md") << "x"; }, {"new.md"}, true},
        {"append",
         [](const fs::path& d) { std::ofstream(d / "old.md", std::ios::app) << "y"; },
         {"old.md"},
         false},
        {"remove", [](const fs::path& d) { fs::remove(d / "old.md"); }, {"old.md"}, true},
        {"rename",
         [](const fs::path& d) { fs::rename(d / "old.md", d / "moved.md"); },
         {"old.md", "moved.md"},
         true},
        {"chmod",
         [](const fs::path& d) {
             fs::permissions(d / "old.md", fs::perms::owner_read, fs::perm_options::replace);
         },
         {"old.md"},
         false},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "sub"); }, {"sub"}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The file is written before the watch is added, so its creation must not be reported; the
        // first drain below confirms that.
        dir.write("old.md", "old");
        FolderWatch watch;
        ASSERT_TRUE(watch.valid());
        Seen seen;
        ASSERT_GE(watch.add(dir.path().string(), seen.sink()), 0);
        EXPECT_EQ(watch.drain(), 0u) << c.what;
        c.change(dir.path());
        // The kernel queues an event before the call that caused it returns, so one drain straight
        // after the change is enough and no waiting is needed.
        EXPECT_GT(watch.drain(), 0u) << c.what;
        EXPECT_EQ(seen.names, c.expected) << c.what;
        EXPECT_EQ(seen.entriesChanged, c.entriesChanged) << c.what;
        // Everything was handed over: a second drain finds nothing.
        EXPECT_EQ(watch.drain(), 0u) << c.what;
    }
}

TEST(FolderWatch, AFolderThatGoesAwayEndsItsWatch) {
    TempDir dir;
    const fs::path removed = dir.path() / "removed";
    const fs::path moved = dir.path() / "moved";
    fs::create_directories(removed);
    fs::create_directories(moved);
    FolderWatch watch;
    Seen seenRemoved, seenMoved;
    ASSERT_GE(watch.add(removed.string(), seenRemoved.sink()), 0);
    ASSERT_GE(watch.add(moved.string(), seenMoved.sink()), 0);
    EXPECT_EQ(watch.watchCount(), 2u);
    fs::remove(removed);
    // An inotify watch follows the folder and not its path, so it would go on reporting from the
    // new place unless it is ended when the folder moves.
    fs::rename(moved, dir.path() / "elsewhere");
    watch.drain();
    // Exactly one notice is expected, even though the kernel can send several events when a
    // watched folder disappears.
    EXPECT_EQ(seenRemoved.gone, 1);
    EXPECT_EQ(seenMoved.gone, 1);
    EXPECT_EQ(watch.watchCount(), 0u);
    // The folder renamed away reports nothing more.
    std::ofstream(dir.path() / "elsewhere" / "late.md") << "x";
    watch.drain();
    EXPECT_TRUE(seenMoved.names.empty());
}

TEST(FolderWatch, MissingFoldersAndFilesCannotBeWatched) {
    TempDir dir;
    dir.write("file.md", "x");
    FolderWatch watch;
    Seen seen;
    EXPECT_EQ(watch.add((dir.path() / "missing").string(), seen.sink()), -1);
    // A file exists but is not a folder, so it is refused with -1 like a missing path, and neither
    // attempt leaves a watch behind.
    EXPECT_EQ(watch.add((dir.path() / "file.md").string(), seen.sink()), -1);
    EXPECT_EQ(watch.watchCount(), 0u);
}

TEST(FolderWatch, AnOverflowingQueueIsReportedToEveryWatch) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    // An unreadable limit skips the test as well, since the number of files to create depends on
    // it.
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000) {
        GTEST_SKIP() << "queue limit " << limit << " too large to fill in a test";
    }
    TempDir dir;
    const fs::path busy = dir.path() / "busy";
    const fs::path quiet = dir.path() / "quiet";
    fs::create_directories(busy);
    fs::create_directories(quiet);
    FolderWatch watch;
    Seen seenBusy, seenQuiet;
    ASSERT_GE(watch.add(busy.string(), seenBusy.sink()), 0);
    // Nothing ever happens in this folder. It must hear of the overflow all the same, because both
    // watches share one queue and the lost events could have belonged to either.
    ASSERT_GE(watch.add(quiet.string(), seenQuiet.sink()), 0);
    // Each new file queues at least two events (created, closed after writing).
    for (long i = 0; i < limit / 2 + 10; ++i) {
        // Nothing is drained during the loop, so the events pile up. With a limit of 16384 this
        // makes 8202 files and at least 16404 events, which is more than the queue takes.
        std::ofstream(busy / ("f" + std::to_string(i))) << "x";
    }
    watch.drain();
    EXPECT_EQ(seenBusy.overflows, 1);
    EXPECT_EQ(seenQuiet.overflows, 1);
}

}  // namespace
