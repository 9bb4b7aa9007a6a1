// Listing the drafts and packages folders straight from disk.
#include <gtest/gtest.h>

#include "ideas/draft_listing.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the records, so the tests below check sorting as well as selection.
std::vector<std::string> names(const std::vector<DraftRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.filename);
    return out;
}

TEST(DraftListing, WhichFilesAreListedAndInWhatOrder) {
    TempDir dir;
    for (const char* folder : {"DRAFTS", "PACKAGES"}) {
        for (const char* file : {"a.md", "B.md", "A.md", "000_TEMPLATE.md", "note.MD", "note.txt",
                                 "sub/inner.md", "bad.md"}) {
            dir.write(std::string(folder) + "/" + file, "# x\n");
        }
        // Replaces the readable text written by the loop, so only the content keeps this file out
        // of the listing.
        dir.write(std::string(folder) + "/bad.md", "\xFF\xFE");
        // E9 followed by a dot is not valid UTF-8, so the name cannot go into JSON and the file is
        // left out although its content is fine.
        dir.write(std::string(folder) + "/caf\xE9.md", "# Latin-1 name\n");
        fs::create_directories(dir.path() / folder / "dir.md");
        // A link to a file is listed under its own name, unlike the folder above, whose name also
        // ends in ".md".
        fs::create_symlink(dir.path() / folder / "A.md", dir.path() / folder / "link.md");
    }
    const auto media = dir.path() / "MEDIA";
    // Names sort by byte value, so capitals come before small letters: "B.md" before "a.md". The
    // ending must be exactly ".md", and files in subfolders are not listed.
    EXPECT_EQ(names(getAllDrafts(dir.path() / "DRAFTS", media)),
              (std::vector<std::string>{"A.md", "B.md", "a.md", "link.md"}));
    // Packages list the template file too, which drafts skip.
    EXPECT_EQ(names(getAllPackages(dir.path() / "PACKAGES", media)),
              (std::vector<std::string>{"000_TEMPLATE.md", "A.md", "B.md", "a.md", "link.md"}));
}

TEST(DraftListing, MissingFolderListsEmpty) {
    TempDir dir;
    EXPECT_TRUE(getAllDrafts(dir.path() / "nope", dir.path()).empty());
    EXPECT_EQ(recordsJson({}), "[]");
}

TEST(DraftListing, PackagesCountTheirOwnMediaFolder) {
    TempDir dir;
    dir.write("PACKAGES/PKG_MY_IDEA.md", "# x\n");
    dir.write("MEDIA/MY_IDEA/original/a.mp4", "a");
    dir.write("MEDIA/PKG_MY_IDEA/original/b.mp4", "b");
    dir.write("MEDIA/PKG_MY_IDEA/original/c.mp4", "c");
    auto records = getAllPackages(dir.path() / "PACKAGES", dir.path() / "MEDIA");
    ASSERT_EQ(records.size(), 1u);
    // The prefix stays part of the idea's name, so the count is 2 from MEDIA/PKG_MY_IDEA, not 1
    // from MEDIA/MY_IDEA and not 3 from both.
    EXPECT_EQ(records[0].mediaCount, 2);
}

}  // namespace
