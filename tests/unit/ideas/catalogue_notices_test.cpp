// The catalogue with change notices: nothing read while nothing changed, changes the file times
// cannot show, the sweep that stands in where a folder cannot be watched or notices were lost,
// and listing generations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ideas/draft_listing.h"
#include "ideas/idea_catalogue.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Folders {
    TempDir dir;
    fs::path drafts = dir.path() / "DRAFTS";
    fs::path packages = dir.path() / "PACKAGES";
    fs::path media = dir.path() / "MEDIA";

    Folders() {
        fs::create_directories(drafts);
        fs::create_directories(packages);
        fs::create_directories(media);
    }
    std::string onDisk() const { return recordsJson(getAllDrafts(drafts, media)); }
};

TEST(CatalogueNotices, NothingIsReadOrRebuiltWhileNothingChanges) {
    Folders f;
    for (int i = 0; i < 50; ++i) f.dir.write("DRAFTS/D" + std::to_string(i) + ".md", "# D\n");
    f.dir.write("MEDIA/D3/original/clip.mp4", "v");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media);
    const auto first = catalogue.draftsListing();
    ASSERT_TRUE(catalogue.drafts().watched());
    EXPECT_EQ(*first.json, f.onDisk());
    const auto sweeps = catalogue.drafts().sweeps();
    const auto reads = catalogue.drafts().filesRead();
    const auto passes = catalogue.media().passes();
    for (int i = 0; i < 5; ++i) {
        const auto again = catalogue.draftsListing();
        EXPECT_EQ(again.json, first.json);  // the very same text, not made again
        EXPECT_EQ(again.generation, first.generation);
        EXPECT_EQ(catalogue.drafts().counts().total, 50);
    }
    // A media file being written (a download) leaves the counts as they are.
    std::ofstream(f.media / "D3" / "original" / "clip.mp4", std::ios::app) << "more";
    EXPECT_EQ(catalogue.draftsListing().json, first.json);
    EXPECT_EQ(catalogue.drafts().sweeps(), sweeps);
    EXPECT_EQ(catalogue.drafts().filesRead(), reads);
    EXPECT_EQ(catalogue.media().passes(), passes);

    // One change: one file read, no sweep, a new generation.
    f.dir.write("DRAFTS/D7.md", "# Seven\n");
    const auto changed = catalogue.draftsListing();
    EXPECT_EQ(*changed.json, f.onDisk());
    EXPECT_NE(changed.generation, first.generation);
    EXPECT_EQ(catalogue.drafts().filesRead(), reads + 1);
    EXPECT_EQ(catalogue.drafts().sweeps(), sweeps);
}

TEST(CatalogueNotices, EditsThatKeepSizeAndTimesShow) {
    // Every reading trusted: a file rewritten with the same size and its old modification time
    // restored still shows (the notice names it; without one only its change time could tell).
    Folders f;
    const auto file = f.dir.write("DRAFTS/IDEA.md", "# One\n");
    f.dir.write("MEDIA/IDEA/a.mp4", "a");
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    ASSERT_NE(catalogue.draftsJson().find("\"title\":\"One\""), std::string::npos);
    f.dir.write("DRAFTS/IDEA.md", "# Two\n");
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(catalogue.draftsJson().find("\"title\":\"Two\""), std::string::npos);
    // The same for a media folder whose times are set back after a file is added.
    struct stat folder;
    ASSERT_EQ(::stat((f.media / "IDEA").c_str(), &folder), 0);
    f.dir.write("MEDIA/IDEA/b.mp4", "b");
    timespec folderTimes[2] = {folder.st_atim, folder.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (f.media / "IDEA").c_str(), folderTimes, 0), 0);
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":2"), std::string::npos);
}

TEST(CatalogueNotices, AFolderThatCannotBeWatchedIsSweptUntilItCanBe) {
    TempDir dir;
    const fs::path drafts = dir.path() / "DRAFTS";
    IdeaCatalogue catalogue(drafts, dir.path() / "PACKAGES", dir.path() / "MEDIA", -1h);
    EXPECT_EQ(catalogue.draftsJson(), "[]");
    EXPECT_FALSE(catalogue.drafts().watched());
    catalogue.draftsJson();
    EXPECT_EQ(catalogue.drafts().sweeps(), 2u);  // swept at every listing while unwatched

    dir.write("DRAFTS/A.md", "# A\n");
    EXPECT_EQ(catalogue.draftsJson(), recordsJson(getAllDrafts(drafts, dir.path() / "MEDIA")));
    EXPECT_TRUE(catalogue.drafts().watched());
    const auto sweeps = catalogue.drafts().sweeps();
    catalogue.draftsJson();
    EXPECT_EQ(catalogue.drafts().sweeps(), sweeps);

    // The folder replaced by another: its watch ends, the new one is swept and watched.
    fs::rename(drafts, dir.path() / "OLD");
    dir.write("DRAFTS/B.md", "# B\n");
    EXPECT_EQ(catalogue.draftsJson(), recordsJson(getAllDrafts(drafts, dir.path() / "MEDIA")));
    EXPECT_TRUE(catalogue.drafts().watched());
    dir.write("OLD/C.md", "# C\n");  // the old folder is nobody's business now
    dir.write("DRAFTS/D.md", "# D\n");
    EXPECT_EQ(catalogue.draftsJson(), recordsJson(getAllDrafts(drafts, dir.path() / "MEDIA")));
}

TEST(CatalogueNotices, LostNoticesFallBackToASweep) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000) {
        GTEST_SKIP() << "queue limit " << limit << " too large to fill in a test";
    }
    Folders f;
    f.dir.write("DRAFTS/KEEP.md", "# Keep\n");
    f.dir.write("DRAFTS/GONE.md", "# Gone\n");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    catalogue.draftsJson();
    const auto sweeps = catalogue.drafts().sweeps();
    // More notices than the queue holds (each new file queues at least two), then changes
    // whose notices are the ones lost.
    for (long i = 0; i < limit / 2 + 10; ++i) {
        std::ofstream(f.drafts / ("N" + std::to_string(i) + ".txt")) << "x";
    }
    fs::remove(f.drafts / "GONE.md");
    f.dir.write("DRAFTS/NEW.md", "# New\n");
    EXPECT_EQ(catalogue.draftsJson(), f.onDisk());
    EXPECT_EQ(catalogue.drafts().sweeps(), sweeps + 1);
    EXPECT_TRUE(catalogue.drafts().watched());
}

TEST(CatalogueNotices, LinkedDraftsFollowTheirTargets) {
    Folders f;
    const auto target = f.dir.write("elsewhere/IDEA.md", "# Before\n");
    fs::create_symlink(target, f.drafts / "IDEA.md");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    EXPECT_NE(catalogue.draftsJson().find("\"title\":\"Before\""), std::string::npos);
    f.dir.write("elsewhere/IDEA.md", "# After, longer\n");  // no notice reaches the drafts folder
    EXPECT_NE(catalogue.draftsJson().find("\"title\":\"After, longer\""), std::string::npos);
}

TEST(CatalogueNotices, AGenerationStandsForOneText) {
    Folders f;
    const auto file = f.dir.write("DRAFTS/A.md", "# A\n");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media);
    const auto first = catalogue.draftsListing();
    // Touched and rewritten with the same text: read again, same listing, same generation.
    f.dir.write("DRAFTS/A.md", "# A\n");
    const auto same = catalogue.draftsListing();
    EXPECT_EQ(same.generation, first.generation);
    EXPECT_EQ(*same.json, *first.json);
    // Media added for the draft: new text, new generation.
    f.dir.write("MEDIA/A/clip.mp4", "v");
    const auto withMedia = catalogue.draftsListing();
    EXPECT_NE(withMedia.generation, first.generation);
    EXPECT_NE(withMedia.json->find("\"media_count\":1"), std::string::npos);
    // A package changing leaves the drafts listing's generation alone.
    f.dir.write("PACKAGES/PKG_A.md", "# P\n");
    catalogue.packagesListing();
    EXPECT_EQ(catalogue.draftsListing().generation, withMedia.generation);
}

TEST(CatalogueNotices, MediaInNewSubfoldersIsCounted) {
    Folders f;
    f.dir.write("DRAFTS/A.md", "# A\n");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    struct Step {
        const char* file;
        int expected;
    };
    const Step steps[] = {{"MEDIA/A/one.mp4", 1},
                          {"MEDIA/A/deep/two.mp4", 2},
                          {"MEDIA/A/deep/er/three.mp4", 3},
                          {"MEDIA/A/deep/er/four.mp4", 4}};
    for (const auto& step : steps) {
        f.dir.write(step.file, "m");
        EXPECT_NE(catalogue.draftsJson().find("\"media_count\":" + std::to_string(step.expected)),
                  std::string::npos)
            << step.file;
    }
    fs::rename(f.media / "A" / "deep", f.dir.path() / "outside");
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":1"), std::string::npos);
    f.dir.write("outside/five.mp4", "m");  // moved out of the tree: no longer counted
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":1"), std::string::npos);
    EXPECT_EQ(catalogue.draftsJson(), f.onDisk());
}

}  // namespace
