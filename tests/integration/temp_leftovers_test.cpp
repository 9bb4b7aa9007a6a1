// A server killed mid-write leaves its temporary files behind. The next start removes them: only
// files of the server's own temporary-name pattern, only in the folders it writes to, and never
// through a symbolic link.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;

TEST(TempLeftovers, StartRemovesOurTemporaryFilesAndNothingElse) {
    TempDir app;
    TempDir outside;
    const std::vector<std::string> ours = {
        ".zephrahold_config.json.tmp-a1B2c3",
        "DRAFTS/.MY_IDEA.md.tmp-Q9w8E7",
        "DRAFTS/.caf\xC3\xA9.md.tmp-000000",
        "PACKAGES/.PKG_X.md.tmp-zzzzzz",
        "_ARCHIVE/.OLD.md.tmp-AbCdEf",
        "_TRASH/.GONE.md.tmp-123abc",
        ".NEEDCLARIFICATION.md.tmp-x1y2z3",
        "MEDIA/Idea/.Idea_tags.json.tmp-Zz9Yy8",
        "MEDIA/Idea/original/.upload-k3J4h5.part",
        "MEDIA/Idea/original/.upload.tmp-k3J4h5",
        "MEDIA/Deep/Nested/transcripts/.t.txt.tmp-Lm5No6",
    };
    const std::vector<std::string> kept = {
        "DRAFTS/MY_IDEA.md",
        "DRAFTS/.MY_IDEA.md.tmp-short",     // five characters after the dash
        "DRAFTS/.MY_IDEA.md.tmp-toolong1",  // eight
        "DRAFTS/MY_IDEA.md.tmp-Q9w8E7",     // no leading dot
        "DRAFTS/.MY_IDEA.md.tmp-Q9w8E!",    // not a letter or digit
        "DRAFTS/.hidden-notes.md",
        "MEDIA/Idea/original/clip.mp4",
        "MEDIA/Idea/original/.upload-k3J4h5.partial",
        "Elsewhere/.mine.md.tmp-a1B2c3",  // not one of the server's folders
        "logs/.server.log.tmp-a1B2c3",
    };
    for (const auto& f : ours) app.write(f, "half-written");
    for (const auto& f : kept) app.write(f, "keep");
    // A folder of the temporary pattern is no file of ours.
    fs::create_directories(app.path() / "DRAFTS" / ".dir.tmp-a1B2c3");
    // A link planted in the media folder leads outside: nothing is removed through it.
    const fs::path bait = outside.write(".bait.md.tmp-a1B2c3", "not yours");
    fs::create_directory_symlink(outside.path(), app.path() / "MEDIA" / "Link");
    fs::create_symlink(bait, app.path() / "DRAFTS" / ".link.md.tmp-a1B2c3");

    ServerProcess server(app.path(), {});
    ASSERT_EQ(server.get("/api/ping", false).status, 200u);
    for (const auto& f : ours) EXPECT_FALSE(fs::exists(app.path() / f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(app.path() / f)) << f;
    EXPECT_TRUE(fs::is_directory(app.path() / "DRAFTS" / ".dir.tmp-a1B2c3"));
    EXPECT_TRUE(fs::exists(bait));
    EXPECT_TRUE(fs::is_symlink(app.path() / "DRAFTS" / ".link.md.tmp-a1B2c3"));
}
