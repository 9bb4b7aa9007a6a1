// Offline draft edits: the file change at once, the stored row, and the flush into the ledger
// with the local checksum, exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs.h"
#include "core/json_util.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/offline_drafts.h"
#include "unit/sync/offline_stores_fixture.h"

using namespace zephra;
using zephra::sync::OfflineDrafts;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Checks that an offline edit changes the draft file first and is then stored as a row, which
// flush() later turns into one ledger entry. The file and the row are both looked at between
// save() and flush(), since a flushed row is no longer listed. The drafts object works on the
// fixture's ledger and store, so the fixture has to be declared first.
struct DraftsTest : ::testing::Test {
    test::OfflineStoresFixture f;
    OfflineDrafts drafts{*f.ledger, *f.store};
};

}  // namespace

TEST_F(DraftsTest, AnUpdateIsWrittenAtOnceAndEntersTheLedgerWithItsChecksumOnFlush) {
    // The length is chosen to be recognised again in the checksum and in size_bytes.
    const std::string text(1532, 'x');
    drafts.save("update", text, "plan.md", json::object{{"by", "phone"}});
    const fs::path file = f.store->draftsDir() / "plan.md";
    EXPECT_EQ(readFile(file), text);
    EXPECT_EQ(drafts.pending(), 1);
    EXPECT_TRUE(f.logged("[SYNC] Offline draft saved: update plan.md"));
    // A known modification time: 2001-09-09T01:46:40.250Z.
    struct timespec times[2] = {{1'000'000'000, 250'000'000}, {1'000'000'000, 250'000'000}};
    // The time has to be set between save and flush: the checksum is taken from the file as it
    // stands at the flush.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    EXPECT_EQ(drafts.flush(*f.ledger), 1);
    EXPECT_EQ(drafts.pending(), 0);
    EXPECT_TRUE(f.logged("[SYNC] Flushed 1 offline draft(s) to sync ledger"));
    const auto entries = f.ledger->getLedgerAfter(0, 10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("action"), json::value("update"));
    EXPECT_EQ(entries[0].at("entity_type"), json::value("draft"));
    EXPECT_EQ(entries[0].at("device_id"), json::value(f.ledger->deviceId()));
    // The size in bytes, an underscore, and the modification time in milliseconds: 1'000'000'000 s
    // and 250'000'000 ns give 1000000000250.
    EXPECT_EQ(entries[0].at("checksum"), json::value("1532_1000000000250"));
    EXPECT_EQ(entries[0].at("size_bytes"), json::value(1532));
    const json::value meta = parseJson(entries[0].at("metadata").as_string());
    // Flush adds the text to the metadata beside the caller's own members.
    EXPECT_EQ(meta.at("content"), json::value(text));
    EXPECT_EQ(meta.at("by"), json::value("phone"));

    EXPECT_EQ(drafts.flush(*f.ledger), 0) << "a flushed edit is not written again";
    EXPECT_EQ(f.ledger->maxSeq(), 1);
}

TEST_F(DraftsTest, ADeleteMovesTheDraftToTheTrashAndEntersTheLedgerWithWhatItRemoved) {
    writeFileAtomic(f.store->draftsDir() / "old.md", "# Old\n");
    const std::string removedChecksum = localDraftChecksum(f.store->draftsDir() / "old.md");
    drafts.save("delete", "ignored", "old.md", std::nullopt);
    EXPECT_FALSE(fs::exists(f.store->draftsDir() / "old.md"));
    EXPECT_EQ(readFile(f.store->trashDir() / "old.md"), "# Old\n");
    const auto rows = f.ledger->getUnflushedOfflineDrafts();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].at("content").is_null());

    EXPECT_EQ(drafts.flush(*f.ledger), 1);
    const auto entry = f.ledger->getLatestLedgerEntry("draft", "old.md");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("action"), json::value("delete"));
    // Never exchanged: the checksum of the file it removed, nothing seen before it.
    EXPECT_EQ(entry->at("checksum"), json::value(removedChecksum));
    EXPECT_TRUE(entry->at("size_bytes").is_null());
    EXPECT_EQ(entry->at("metadata"), json::value("{}"));

    // A draft that arrived from a peer: the deletion names the entry it had seen and that
    // entry's checksum, so the edit's own server knows the deletion came after it.
    writeFileAtomic(f.store->draftsDir() / "seen.md", "# Seen\n");
    f.ledger->recordSyncEntry("create", "seen.md", "draft", {{"content", "# Seen\n"}},
                              std::string("peer-checksum"), 7, std::string("peer"),
                              std::string("2030-01-01T00:00:00.000Z"));
    drafts.save("delete", "", "seen.md", json::object{{"note", "kept"}});
    EXPECT_EQ(drafts.flush(*f.ledger), 1);
    const auto removal = f.ledger->getLatestLedgerEntry("draft", "seen.md");
    EXPECT_EQ(removal->at("checksum"), json::value("peer-checksum"));
    // ... and the text it removed, by its hash (what it was made having seen).
    EXPECT_EQ(parseJson(removal->at("metadata").as_string()),
              (json::value{{"note", "kept"},
                           {"seen_until", "2030-01-01T00:00:00.000Z"},
                           {"seen", {{"peer", "2030-01-01T00:00:00.000Z"}}},
                           {"ancestry", json::array{json::value(entry::textHash("# Seen\n"))}}}));
}

// An edit waits in its row until a peer answers; meanwhile the draft may change again. The flush
// dates each entry when its edit was made and sends no text the draft no longer holds, so an old
// text never arrives at the peers as the newest one.
TEST_F(DraftsTest, AFlushKeepsTheEditsTimeAndLeavesOutWhatALaterChangeOvertook) {
    drafts.save("update", "# First\n", "plan.md", std::nullopt);
    const std::string savedAt =
        std::string(f.ledger->getUnflushedOfflineDrafts()[0].at("created_at").as_string());
    drafts.save("update", "# Second\n", "keep.md", std::nullopt);
    drafts.save("delete", "", "gone.md", std::nullopt);  // nothing there yet: a later draft
    // Later changes while no peer answered: plan.md rewritten and recorded by a route, gone.md
    // brought back by a peer's text.
    writeFileAtomic(f.store->draftsDir() / "plan.md", "# Route\n");
    const std::int64_t routeSeq = f.ledger->recordSyncEntry("update", "plan.md", "draft",
                                                            json::object{{"content", "# Route\n"}});
    writeFileAtomic(f.store->draftsDir() / "gone.md", "# Back\n");

    EXPECT_EQ(drafts.flush(*f.ledger), 1) << "only keep.md still holds its offline text";
    EXPECT_EQ(drafts.pending(), 0);
    EXPECT_TRUE(f.logged("[SYNC] Offline draft update plan.md was overtaken by a later change"));
    EXPECT_TRUE(f.logged("[SYNC] Offline draft delete gone.md was overtaken by a later change"));
    const auto plan = f.ledger->getLatestLedgerEntry("draft", "plan.md");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->at("seq"), json::value(routeSeq)) << "the old text is not recorded after it";
    EXPECT_FALSE(f.ledger->getLatestLedgerEntry("draft", "gone.md"));
    const auto keep = f.ledger->getLatestLedgerEntry("draft", "keep.md");
    ASSERT_TRUE(keep);
    EXPECT_GE(std::string(keep->at("timestamp").as_string()), savedAt);
    EXPECT_LT(std::string(keep->at("timestamp").as_string()),
              std::string(
                  f.ledger->getLatestLedgerEntry("draft", "plan.md")->at("timestamp").as_string()))
        << "dated when it was saved, before the route's later edit";
}

// The row's text already entered the ledger while it waited (noticed as a change of the folder):
// the flush adds no second entry of the same edit.
TEST_F(DraftsTest, AFlushAddsNoSecondEntryForATextTheLedgerAlreadyHolds) {
    drafts.save("update", "# Plan\n", "plan.md", std::nullopt);
    f.ledger->recordSyncEntry("update", "plan.md", "draft", json::object{{"content", "# Plan\n"}});
    const auto seq = f.ledger->maxSeq();
    EXPECT_EQ(drafts.flush(*f.ledger), 0);
    EXPECT_EQ(drafts.pending(), 0);
    EXPECT_EQ(f.ledger->maxSeq(), seq);
}

TEST_F(DraftsTest, CreateAndOtherActions) {
    drafts.create("# New\n", "new.md", std::nullopt);
    EXPECT_EQ(readFile(f.store->draftsDir() / "new.md"), "# New\n");
    // An action other than create, update or delete leaves the file alone but is still stored with
    // its text, so it can reach the ledger later.
    drafts.save("archive", "text", "new.md", std::nullopt);
    EXPECT_EQ(readFile(f.store->draftsDir() / "new.md"), "# New\n") << "no file change";
    const auto rows = f.ledger->getUnflushedOfflineDrafts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("action"), json::value("create"));
    EXPECT_EQ(rows[1].at("action"), json::value("archive"));
    EXPECT_EQ(rows[1].at("content"), json::value("text"));
}

TEST_F(DraftsTest, ANameOutsideTheDraftsFolderChangesAndStoresNothing) {
    // A step to the parent, an absolute path, an empty name, and a path that first goes down but
    // ends outside: a/../../x.md comes to ../x.md.
    for (const char* name : {"../outside.md", "/tmp/abs.md", "", "a/../../x.md"}) {
        EXPECT_THROW(drafts.save("update", "x", name, std::nullopt), std::invalid_argument) << name;
    }
    EXPECT_FALSE(fs::exists(f.dir.path() / "outside.md"));
    // The name is refused before a row is stored, so a later flush has nothing to announce.
    EXPECT_EQ(drafts.pending(), 0);
}

TEST_F(DraftsTest, AFailedWriteStoresNothing) {
    fs::create_directories(f.store->draftsDir() / "taken.md");  // a folder where the file goes
    // The file is written before the row is stored. In the other order a failed write would leave
    // a row for an edit that no file contains.
    EXPECT_ANY_THROW(drafts.save("update", "x", "taken.md", std::nullopt));
    EXPECT_EQ(drafts.pending(), 0);
}
