#include "history/history_follower.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace zephra::history {
namespace {

using test::TempDir;

class HistoryFollowerTest : public ::testing::Test {
  protected:
    HistoryFollowerTest()
        : store(dir.path() / "history.db"),
          follower(io.get_executor(), store, drafts(), packages(),
                   [] { return RetentionPolicy{}; }) {
        fs::create_directories(drafts());
        fs::create_directories(packages());
    }
    fs::path drafts() const { return dir.path() / "DRAFTS"; }
    fs::path packages() const { return dir.path() / "PACKAGES"; }
    std::vector<VersionInfo> versions(const std::string& name, NoteKind kind = NoteKind::draft) {
        follower.catchUp();
        return store.list(kind, name);
    }
    TempDir dir;
    boost::asio::io_context io;
    HistoryStore store;
    HistoryFollower follower;
};

TEST_F(HistoryFollowerTest, NotesFoundAtStartGetABaselineAndEveryLaterTextAVersion) {
    writeFileAtomic(drafts() / "a.md", "# A\n");
    writeFileAtomic(packages() / "p.md", "# P\n");
    follower.start();
    auto a = versions("a.md");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].origin, Origin::baseline);
    EXPECT_EQ(versions("p.md", NoteKind::package).size(), 1u);

    // An editor's "write a temporary file, rename it over": one version, found in the folder.
    writeFileAtomic(drafts() / "a.md", "# A\n\nedited elsewhere\n");
    a = versions("a.md");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].origin, Origin::folder);
    EXPECT_EQ(store.read(a[0].id)->text, "# A\n\nedited elsewhere\n");
}

TEST_F(HistoryFollowerTest, TheServersOwnWritesAreEachAVersionAndTheirNoticesAddNoSecond) {
    follower.start();
    for (int i = 0; i < 3; ++i) {
        writeFileAtomic(drafts() / "b.md", "# B\n\nsave " + std::to_string(i) + "\n");
        follower.noteWritten(drafts() / "b.md", Origin::app, "update");
    }
    follower.noteWritten(dir.path() / "elsewhere.md", Origin::app, "update");
    auto b = versions("b.md");
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].origin, Origin::app);
    EXPECT_EQ(b[0].detail, "update");
    EXPECT_EQ(store.read(b[2].id)->text, "# B\n\nsave 0\n");
    EXPECT_EQ(store.versionCount(), 3);
}

TEST_F(HistoryFollowerTest, ABurstOfOutsideSavesWithinOneTickIsOneVersionWithTheLastText) {
    follower.start();
    follower.catchUp();
    for (int i = 0; i < 10; ++i)
        writeFileAtomic(drafts() / "e.md", "# E\n\nsave " + std::to_string(i) + "\n");
    auto e = versions("e.md");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(store.read(e[0].id)->text, "# E\n\nsave 9\n");
}

TEST_F(HistoryFollowerTest, RemovalsTemporaryFilesAndOtherFilesAddNothing) {
    writeFileAtomic(drafts() / "c.md", "# C\n");
    follower.start();
    follower.catchUp();
    fs::remove(drafts() / "c.md");
    writeFileAtomic(drafts() / ".c.md.tmp-abcdef", "half");
    writeFileAtomic(drafts() / "notes.txt", "not a note");
    std::ofstream(drafts() / "latin1.md") << "caf\xe9\n";
    follower.catchUp();
    EXPECT_EQ(store.list(NoteKind::draft, "c.md").size(), 1u) << "the removed note's history stays";
    EXPECT_EQ(store.versionCount(), 1);
}

TEST_F(HistoryFollowerTest, AChangeMadeWhileTheServerWasOffIsFoundAtTheNextStart) {
    writeFileAtomic(drafts() / "d.md", "# D\n");
    store.add(NoteKind::draft, "d.md", "# D\n", Origin::app, "", Clock::now());
    writeFileAtomic(drafts() / "d.md", "# D\n\nwhile off\n");
    follower.start();
    auto d = versions("d.md");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].origin, Origin::folder);
}

}  // namespace
}  // namespace zephra::history
