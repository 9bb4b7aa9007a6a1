// The cached catalogue answers exactly what a fresh reading of the folders gives, while reading
// only what changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "core/json_util.h"
#include "ideas/draft_listing.h"
#include "ideas/draft_parser.h"
#include "ideas/idea_catalogue.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives a path a modification time of its own, so that a change shows in its state even within
// one tick of the file system's clock (the tests trust every reading at once).
void stampUnique(const fs::path& path) {
    // The counter is static, so times stay distinct across all paths and tests of one process.
    // Steps of a whole second also survive file systems that store coarse times.
    static long next = 1'000'000'000;
    timespec times[2] = {{next, 0}, {next, 0}};
    ++next;
    // A link gets the time itself, not its target. A failed ASSERT leaves only this helper and the
    // caller carries on, so callers that loop check for failures themselves.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Fixture {
    // The three paths are built from this member, and members are initialised in declaration
    // order, so it has to stay first.
    TempDir dir;
    fs::path drafts = dir.path() / "DRAFTS";
    fs::path packages = dir.path() / "PACKAGES";
    fs::path media = dir.path() / "MEDIA";

    Fixture() {
        fs::create_directories(drafts);
        fs::create_directories(packages);
        fs::create_directories(media);
    }

    // The listing functions read the folders again on each call and serve as the reference. Whole
    // JSON texts are compared, so the order of records and keys has to agree as well as their
    // values.
    void expectSameAsDisk(IdeaCatalogue& catalogue, const std::string& when) {
        EXPECT_EQ(catalogue.draftsJson(), recordsJson(getAllDrafts(drafts, media))) << when;
        EXPECT_EQ(catalogue.packagesJson(), recordsJson(getAllPackages(packages, media))) << when;
        auto records = getAllDrafts(drafts, media);
        auto counts = catalogue.drafts().counts();
        EXPECT_EQ(counts.total, static_cast<std::int64_t>(records.size())) << when;
        std::int64_t scored = 0, uncertain = 0;
        for (const auto& r : records) {
            // The flags add as 0 or 1, which gives the expected counts without a second rule for
            // what is scored or uncertain.
            scored += r.isScored;
            uncertain += r.isUncertain;
        }
        EXPECT_EQ(counts.scored, scored) << when;
        EXPECT_EQ(counts.uncertain, uncertain) << when;
    }
};

// Random writes, removals, renames and media changes, each followed by a listing compared with a
// fresh reading of the disk; with change notices and with checks of the folders alone.
void randomChangesShowAtTheNextListing(ChangeNotices notices) {
    Fixture f;
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h, notices);  // trusts every reading
    // The seed is fixed and the standard defines this generator's output, so the step number in a
    // failure message leads to the same changes on the next run.
    std::mt19937 rng(20260105);
    // Gives 0 to n - 1. The arguments below are the lengths of the arrays they index, so an entry
    // added to or taken from an array needs its pick changed too.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Two names differ only in case, one is the template that drafts leave out, and two do not end
    // in ".md", so renames move files into and out of the listing.
    const char* names[] = {"A.md", "B.md", "a.md", "IDEA.md", "000_TEMPLATE.md", "x.txt", "C.MD"};
    // The bodies switch the scored and uncertain flags on and off, one is not UTF-8 and so drops
    // its file from the listing, and the last two have equal length, so size alone cannot tell
    // them apart.
    const char* bodies[] = {
        "# Title\n**Status:** Review\n**Tags:** a, b\n",
        "# Other\n\n## Scorecard\n*   **Utility:** 7\n",
        "# Other\n\n## Scorecard\n*   **Utility:** [0-10]\n",
        "UNCERTAIN INTERPRETATION\n",
        "\xFF not text\n",
        "# Same size 1\n",
        "# Same size 2\n",
    };
    const char* mediaFiles[] = {"original/clip.mp4", "thumbnails/clip.jpg", "deep/a/b/c.txt",
                                "top.bin"};
    for (int step = 0; step < 400; ++step) {
        // About one step in four changes a package, the others a draft.
        const fs::path folder = pick(4) == 0 ? f.packages : f.drafts;
        const std::string name = names[pick(7)];
        const fs::path file = folder / name;
        std::string what;
        // Writing has two of the six values, so files are added faster than case 2 removes them
        // and the folders do not stay empty.
        switch (pick(6)) {
            case 0:
            case 1: {  // write or rewrite a draft
                what = "write " + file.string();
                f.dir.write(fs::relative(file, f.dir.path()).string(), bodies[pick(7)]);
                stampUnique(file);
                // The file's time shows a rewrite, and the folder's time shows a name that was not
                // there before. Without notices both are needed, as this step may do either.
                stampUnique(folder);
                break;
            }
            case 2: {  // remove a draft
                what = "remove " + file.string();
                // Removing a name that is not there returns false without throwing. The folder is
                // stamped all the same, so a folder whose time moved but whose files did not is
                // tried as well.
                fs::remove(file);
                stampUnique(folder);
                break;
            }
            case 3: {  // add a media file
                // None of the names gives the idea PKG_A, so these media files belong to no record
                // and must leave both listings as they were.
                const std::string idea = pick(2) ? "PKG_A" : ideaName(name);
                const fs::path m = f.media / idea / mediaFiles[pick(4)];
                what = "media add " + m.string();
                fs::create_directories(m.parent_path());
                f.dir.write(fs::relative(m, f.dir.path()).string(), "m");
                // Any folder on the way may be new, so each one up to MEDIA is stamped. For
                // "deep/a/b/c.txt" under A that is b, a, deep, A and MEDIA; the loop stops before
                // the temporary folder itself.
                for (fs::path p = m.parent_path(); p != f.dir.path(); p = p.parent_path()) {
                    stampUnique(p);
                }
                break;
            }
            case 4: {  // remove a media folder part
                const fs::path m = f.media / ideaName(name) / (pick(2) ? "original" : "deep/a");
                what = "media remove " + m.string();
                fs::remove_all(m);
                // remove_all accepts a path that does not exist, but stamping a missing parent
                // would fail the test.
                if (fs::exists(m.parent_path())) stampUnique(m.parent_path());
                break;
            }
            default: {  // rename a draft
                const fs::path target = folder / names[pick(7)];
                what = "rename " + file.string() + " -> " + target.string();
                // The rename may replace an existing draft or name the same file twice. The moved
                // file keeps its own time, so after A.md goes over B.md the catalogue has to
                // notice that another file now stands behind the name B.md.
                if (fs::exists(file)) fs::rename(file, target);
                stampUnique(folder);
                break;
            }
        }
        f.expectSameAsDisk(catalogue, "step " + std::to_string(step) + ": " + what);
        // Stops at the first mismatch, since later steps would mostly report the same one again
        // and hide the change that caused it.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DraftCatalogue, RandomChangesBehindItsBackShowAtTheNextListing) {
    randomChangesShowAtTheNextListing(ChangeNotices::Watch);
}

TEST(DraftCatalogue, RandomChangesShowWithoutChangeNoticesToo) {
    // With no notices, only the state of files and folders can show a change, so this run depends
    // on the stamps made at each step.
    randomChangesShowAtTheNextListing(ChangeNotices::None);
}

TEST(DraftCatalogue, UnchangedFilesAreNotReadAgain) {
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        f.dir.write("DRAFTS/D" + std::to_string(i) + ".md", "# D\n");
    }
    f.dir.write("MEDIA/D1/original/clip.mp4", "v");
    f.dir.write("MEDIA/D2/original/clip.mp4", "v");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    const std::string first = catalogue.draftsJson();
    EXPECT_EQ(catalogue.drafts().filesRead(), 20u);
    const auto foldersAfterFirst = catalogue.media().foldersRead();
    EXPECT_EQ(foldersAfterFirst, 4u);  // D1, D1/original, D2, D2/original

    // Neither a second listing nor the counts may raise either counter.
    EXPECT_EQ(catalogue.draftsJson(), first);
    EXPECT_EQ(catalogue.drafts().counts().total, 20);
    EXPECT_EQ(catalogue.drafts().filesRead(), 20u);
    EXPECT_EQ(catalogue.media().foldersRead(), foldersAfterFirst);

    f.dir.write("DRAFTS/D7.md", "# D seven\n");
    f.dir.write("MEDIA/D1/original/second.mp4", "v");
    // A new file changes only the folder that directly holds it, so D1/original is read again
    // while D1 and both D2 folders are not: 4 becomes 5. The one rewritten draft takes the file
    // count from 20 to 21.
    stampUnique(f.media / "D1" / "original");
    // The reference listing reads the disk by itself and does not go through the catalogue's
    // counters.
    EXPECT_EQ(catalogue.draftsJson(), recordsJson(getAllDrafts(f.drafts, f.media)));
    EXPECT_EQ(catalogue.drafts().filesRead(), 21u);
    EXPECT_EQ(catalogue.media().foldersRead(), foldersAfterFirst + 1);
}

TEST(DraftCatalogue, RecentChangesAreReadAgainEvenWithTheSameTimes) {
    // With the real margin, a file changed moments ago is not trusted: a second change in the same
    // clock tick, with the same size and a restored modification time, still shows.
    Fixture f;
    const auto file = f.dir.write("DRAFTS/IDEA.md", "# One\n");
    stampUnique(file);
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media);
    EXPECT_NE(catalogue.draftsJson().find("\"title\":\"One\""), std::string::npos);
    f.dir.write("DRAFTS/IDEA.md", "# Two\n");
    // utimensat takes the access time first and the modification time second. It cannot put back
    // the change time, which the system moves by itself.
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(catalogue.draftsJson().find("\"title\":\"Two\""), std::string::npos);

    f.dir.write("MEDIA/IDEA/a.mp4", "a");
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":1"), std::string::npos);
    // Neither folder time is stamped here, so the two additions may fall within one clock tick and
    // the second must still be counted.
    f.dir.write("MEDIA/IDEA/b.mp4", "b");
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":2"), std::string::npos);
}

TEST(DraftCatalogue, AChangeOfTheTextAloneGivesANewListing) {
    // Edits that leave every listed field but the content as it was (notes typed under a
    // heading, a changed word, a removed section): the listing's text and generation change.
    struct Edit {
        const char* before;
        const char* after;
    };
    const Edit edits[] = {
        {"# Kettle\n**Status:** Draft\n**Tags:** energy, home\n\n## Notes\n",
         "# Kettle\n**Status:** Draft\n**Tags:** energy, home\n\n## Notes\n\nBoils water.\n"},
        {"# Kettle\n\nBoils water.\n", "# Kettle\n\nBoils milk.\n"},  // the same size
        {"# Kettle\n\nBoils water.\n\n## More\n\nLater.\n", "# Kettle\n\nBoils water.\n"},
    };
    for (const auto notices : {ChangeNotices::Watch, ChangeNotices::None}) {
        for (const auto& edit : edits) {
            Fixture f;
            const auto file = f.dir.write("DRAFTS/KETTLE.md", edit.before);
            stampUnique(file);
            IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h, notices);
            const auto first = catalogue.draftsListing();
            ASSERT_EQ(*first.json, recordsJson(getAllDrafts(f.drafts, f.media)));
            f.dir.write("DRAFTS/KETTLE.md", edit.after);
            stampUnique(file);
            const auto second = catalogue.draftsListing();
            EXPECT_EQ(*second.json, recordsJson(getAllDrafts(f.drafts, f.media))) << edit.after;
            EXPECT_NE(second.generation, first.generation) << edit.after;
            // Counted as the listing's own change, not read again and again.
            EXPECT_EQ(catalogue.draftsListing().generation, second.generation) << edit.after;
        }
    }
}

TEST(DraftCatalogue, LinkedMediaFoldersAreCountedAfresh) {
    Fixture f;
    f.dir.write("DRAFTS/IDEA.md", "# x\n");
    f.dir.write("elsewhere/one.mp4", "1");
    // The target lies outside MEDIA, so a file added there changes neither the link nor any folder
    // under MEDIA. A count kept from the first listing would stay at 1 even though each reading is
    // trusted.
    fs::create_directory_symlink(f.dir.path() / "elsewhere", f.media / "IDEA");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":1"), std::string::npos);
    f.dir.write("elsewhere/two.mp4", "2");
    EXPECT_NE(catalogue.draftsJson().find("\"media_count\":2"), std::string::npos);
}

TEST(DraftCatalogue, MissingFolderAndRecords) {
    TempDir dir;
    // None of the three folders exists, and that has to give empty results, not an error.
    IdeaCatalogue catalogue(dir.path() / "no-drafts", dir.path() / "no-packages",
                            dir.path() / "no-media");
    EXPECT_EQ(catalogue.draftsJson(), "[]");
    EXPECT_EQ(catalogue.drafts().counts().total, 0);

    Fixture f;
    f.dir.write("DRAFTS/A.md", "# A\n**Tags:** t\n");
    f.dir.write("MEDIA/A/x", "x");
    IdeaCatalogue full(f.drafts, f.packages, f.media);
    // Compares the records themselves rather than their JSON. The media tree is passed in because
    // the drafts take their media counts from it.
    EXPECT_EQ(full.drafts().records(full.media()), getAllDrafts(f.drafts, f.media));
}

}  // namespace
