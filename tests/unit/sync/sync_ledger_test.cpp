// The sync ledger on real SQLite files: identity, sequencing, the unsynced selection and batch
// marking, peers and their tokens, conflicts, offline drafts and the change log.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <regex>

#include "core/json_util.h"
#include "support/temp_dir.h"
#include "sync/sync_ledger.h"

using namespace zephra;
using zephra::test::TempDir;
namespace json = boost::json;

namespace {

std::filesystem::path dbIn(const TempDir& dir) {
    return dir.path() / "sync_ledger.db";
}

// Every table's schema and rows as text, to compare a file before and after an opening.
std::string dump(const std::filesystem::path& db) {
    // This is a connection of its own, opened read-only, so taking the dump can neither create a
    // missing file nor change the one being compared.
    SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
    std::string out;
    // Sorting by name fixes the order, so two dumps differ only when the contents do. Indexes are
    // listed here as well as tables.
    SQLite::Statement tables(d, "SELECT name, sql FROM sqlite_master ORDER BY name");
    std::vector<std::string> names;
    while (tables.executeStep()) {
        out += tables.getColumn(1).getString() + "\n";
        // Only entries defined by CREATE TABLE have their rows read below; an index adds just its
        // definition to the text.
        if (tables.getColumn(1).getString().rfind("CREATE TABLE", 0) == 0) {
            names.push_back(tables.getColumn(0).getString());
        }
    }
    for (const auto& name : names) {
        // A table name cannot be bound as a parameter, so it is put into the statement as a quoted
        // identifier.
        SQLite::Statement rows(d, "SELECT * FROM \"" + name + "\"");
        while (rows.executeStep()) {
            for (int i = 0; i < rows.getColumnCount(); ++i)
                out += rows.getColumn(i).getString() + "|";
            out += "\n";
        }
    }
    return out;
}

// Keeps the order of the rows, so a comparison with a list of numbers checks the order as well as
// the selection.
std::vector<std::int64_t> seqsOf(const std::vector<SyncLedger::Row>& rows) {
    std::vector<std::int64_t> seqs;
    for (const auto& r : rows) seqs.push_back(r.at("seq").as_int64());
    return seqs;
}

}  // namespace

TEST(SyncLedger, NewFileGetsOneLowerCaseUuidV4IdentityKeptAcrossReopening) {
    TempDir dir;
    std::string id, name;
    {
        // The inner scope closes this ledger before the same file is opened again; id and name are
        // declared outside it to outlive it.
        SyncLedger ledger(dbIn(dir), {}, "studio.local");
        id = ledger.deviceId();
        name = ledger.deviceName();
        // The whole string must match: the fixed 4 is the UUID version, [89ab] the variant, and
        // upper-case digits fail.
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        EXPECT_EQ(name, "studio-linux");
    }
    // A different host name is passed on purpose. Were the name built anew at each opening, it
    // would now be "other-host-linux" instead of the stored "studio-linux".
    SyncLedger again(dbIn(dir), {}, "other-host");
    EXPECT_EQ(again.deviceId(), id);
    EXPECT_EQ(again.deviceName(), name);
    SQLite::Database d(dbIn(dir).string());
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM device").getInt(), 1);
    EXPECT_EQ(d.execAndGet("SELECT platform FROM device").getString(), "linux");
    struct stat st {};
    ASSERT_EQ(::stat(dbIn(dir).c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SyncLedger, DeviceNamesFromHostNames) {
    // Only a ".local" at the very end is cut off: "studio.local" loses it, while "a.local.lan"
    // stays whole. An empty host name becomes "unknown" before the platform is added.
    const std::pair<std::string, std::string> cases[] = {
        {"studio.local", "studio-linux"},
        {"build01", "build01-linux"},
        {"a.local.lan", "a.local.lan-linux"},
        {"", "unknown-linux"},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(SyncLedger::_buildDeviceName(host), expected) << host;
    }
}

TEST(SyncLedger, OpeningAnExistingFileChangesNothing) {
    TempDir dir;
    {
        // Rows go into several tables first, so that an opening which rewrote or reset any of them
        // would show in the dump.
        SyncLedger ledger(dbIn(dir));
        ledger.recordSyncEntry("update", "A.md", "draft", {{"content", "x"}});
        ledger.addPeer("p", "Phone", "10.0.0.2", 8004, "tok");
        ledger.saveOfflineDraft("create", std::string("text"), "B.md", std::nullopt);
    }
    // Taken after the first ledger has closed. The next one is opened and destroyed within its own
    // braces, so the second dump covers what closing does too.
    const std::string before = dump(dbIn(dir));
    { SyncLedger ledger(dbIn(dir)); }
    EXPECT_EQ(dump(dbIn(dir)), before);
    SQLite::Database d(dbIn(dir).string());
    // WAL mode is stored in the database file itself, which is why a plain new connection reports
    // it.
    EXPECT_EQ(d.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST(SyncLedger, NowIsoKeepsMicrosecondsOnlyWhenNotZero) {
    TempDir dir;
    Clock::time_point now = *parseIsoUtc("2025-03-01T09:30:12.345000Z");
    // The clock captures now by reference, so each assignment below changes the time the open
    // ledger sees.
    SyncLedger ledger(dbIn(dir), [&] { return now; });
    // The fraction has at least three digits: .345000 is cut to .345, .345678 keeps all six, and a
    // time without a fraction gets .000.
    EXPECT_EQ(ledger._nowIso(), "2025-03-01T09:30:12.345Z");
    now = *parseIsoUtc("2025-03-01T09:30:12.345678Z");
    EXPECT_EQ(ledger._nowIso(), "2025-03-01T09:30:12.345678Z");
    now = *parseIsoUtc("2025-03-01T09:30:12Z");
    EXPECT_EQ(ledger._nowIso(), "2025-03-01T09:30:12.000Z");
}

TEST(SyncLedger, RecordsEntriesInSequenceAndReadsThemBack) {
    TempDir dir;
    Clock::time_point now = *parseIsoUtc("2025-03-01T09:30:12.345Z");
    SyncLedger ledger(dbIn(dir), [&] { return now; });
    // An empty ledger answers 0, and numbering starts at 1, so asking for entries after 0 means
    // reading from the start.
    EXPECT_EQ(ledger.maxSeq(), 0);
    EXPECT_TRUE(ledger.getLedgerAfter(0, 500).empty());

    EXPECT_EQ(ledger.recordSyncEntry("create", "A.md", "draft", {{"content", "a"}}), 1);
    // An entry made by another device still takes the next number of this ledger; only its
    // device_id differs.
    EXPECT_EQ(ledger.recordSyncEntry("update", "m/x.mp4", "media", {}, std::string("c1"), 42,
                                     std::string("other")),
              2);
    EXPECT_EQ(ledger.recordSyncEntry("delete", "A.md", "draft", {}), 3);
    EXPECT_EQ(ledger.maxSeq(), 3);

    const auto all = ledger.getLedgerAfter(0, 500);
    ASSERT_EQ(all.size(), 3u);
    const json::object& first = all[0];
    // No device was given for this entry, so it carries the ledger's own id.
    EXPECT_EQ(first.at("device_id").as_string(), ledger.deviceId());
    EXPECT_EQ(first.at("timestamp").as_string(), "2025-03-01T09:30:12.345Z");
    // Metadata and synced_to come back as JSON text, not as objects; readers have to parse them.
    EXPECT_EQ(first.at("metadata").as_string(), R"({"content":"a"})");
    EXPECT_EQ(first.at("synced_to").as_string(), "{}");
    EXPECT_TRUE(first.at("checksum").is_null());
    EXPECT_TRUE(first.at("size_bytes").is_null());
    EXPECT_EQ(all[1].at("device_id").as_string(), "other");
    EXPECT_EQ(all[1].at("checksum").as_string(), "c1");
    EXPECT_EQ(all[1].at("size_bytes").as_int64(), 42);

    // The first argument is an exclusive lower bound and the second a limit: entries 2 and 3 both
    // follow 1, but only 2 is returned.
    EXPECT_EQ(seqsOf(ledger.getLedgerAfter(1, 1)), std::vector<std::int64_t>{2});
    EXPECT_EQ(ledger.getLatestLedgerEntry("draft", "A.md")->at("action").as_string(), "delete");
    EXPECT_FALSE(ledger.getLatestLedgerEntry("package", "A.md"));
    // The latest entry for A.md is the deletion, seq 3, which carries no content, so the lookup
    // goes back to the text of seq 1.
    EXPECT_EQ(ledger.lastRecordedContent("draft", "A.md"), "a");

    // A sequence number is never used twice, even after the newest row is gone.
    SQLite::Database(dbIn(dir).string(), SQLite::OPEN_READWRITE)
        .exec("DELETE FROM sync_ledger WHERE seq = 3");
    // With row 3 deleted the highest one left is 2, yet the next number is 4. A reader that had
    // already asked for entries after 3 would never be given a second entry numbered 3.
    EXPECT_EQ(ledger.recordSyncEntry("update", "B.md", "draft", {}), 4);
}

TEST(SyncLedger, UnsyncedSelectionComesInBatchesOf500AndMarkingMovesOn) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    {
        // One transaction spares 750 separate commits. The commit call is needed, since a
        // transaction that goes out of scope without it is rolled back.
        auto tx = ledger.transaction();
        for (int i = 0; i < 750; ++i) ledger.recordSyncEntry("update", "D.md", "draft", {});
        tx.commit();
    }
    auto batch = ledger.getUnsyncedFor("A");
    ASSERT_EQ(batch.size(), 500u);
    EXPECT_EQ(batch.front().at("seq").as_int64(), 1);
    EXPECT_EQ(batch.back().at("seq").as_int64(), 500);
    ledger.markLedgerBatchSyncedTo(seqsOf(batch), "A");
    // The selection takes the lowest unmarked numbers first, so with 1 to 500 marked the next
    // batch is 501 to 750, 250 entries.
    auto rest = ledger.getUnsyncedFor("A");
    ASSERT_EQ(rest.size(), 250u);
    EXPECT_EQ(rest.front().at("seq").as_int64(), 501);
    // Another peer still gets everything from the start.
    EXPECT_EQ(ledger.getUnsyncedFor("B").front().at("seq").as_int64(), 1);
    ledger.markLedgerBatchSyncedTo(seqsOf(rest), "A");
    EXPECT_TRUE(ledger.getUnsyncedFor("A").empty());
}

TEST(SyncLedger, MarkingKeepsOtherPeersUsesOneTimeAndPassesOverMissingSeqs) {
    TempDir dir;
    // The clock moves on a second at every reading, so a batch that read it once per entry would
    // leave different times on its entries.
    int tick = 0;
    SyncLedger ledger(dbIn(dir), [&] {
        return *parseIsoUtc("2025-03-01T09:30:12Z") + std::chrono::seconds(tick++);
    });
    ledger.recordSyncEntry("update", "A.md", "draft", {});
    ledger.recordSyncEntry("update", "B.md", "draft", {});
    ledger.markLedgerBatchSyncedTo({1}, "A");
    // Number 99 does not exist and stands before 2 on purpose: entry 2 must still be marked after
    // the gap.
    ledger.markLedgerBatchSyncedTo({1, 99, 2}, "B");
    const auto rows = ledger.getLedgerAfter(0, 10);
    const json::object first = parseJson(rows[0].at("synced_to").as_string()).as_object();
    const json::object second = parseJson(rows[1].at("synced_to").as_string()).as_object();
    EXPECT_TRUE(first.contains("A"));
    // Equal values show that the time was taken once for the whole batch.
    EXPECT_EQ(first.at("B"), second.at("B"));
    EXPECT_EQ(seqsOf(ledger.getUnsyncedFor("A")), std::vector<std::int64_t>{2});
    EXPECT_TRUE(ledger.getUnsyncedFor("B").empty());
}

TEST(SyncLedger, AnAcknowledgementMarksEveryEntryUpToItsSeqOnce) {
    TempDir dir;
    int tick = 0;
    SyncLedger ledger(dbIn(dir), [&] {
        return *parseIsoUtc("2025-03-01T09:30:12Z") + std::chrono::seconds(tick++);
    });
    for (int i = 0; i < 6; ++i) ledger.recordSyncEntry("update", "A.md", "draft", {});
    // Entry 2 is marked ahead of the others, so the later acknowledgement up to 5 meets one that
    // already has its mark.
    ledger.markLedgerBatchSyncedTo({2}, "B");
    // Reads the mark of entry 2: after 1, limited to one row.
    const auto firstMark = [&] {
        return parseJson(ledger.getLedgerAfter(1, 1)[0].at("synced_to").as_string()).at("B");
    };
    const json::value before = firstMark();
    // Inside a caller's transaction that is rolled back, nothing stays marked.
    {
        auto tx = ledger.transaction();
        // The transaction ends without a commit. The marking must therefore take part in the
        // caller's transaction; had it committed by itself, 1 to 5 would stay marked.
        ledger.markSyncedThrough(5, "B");
    }
    EXPECT_EQ(seqsOf(ledger.getUnsyncedFor("B")), (std::vector<std::int64_t>{1, 3, 4, 5, 6}));
    ledger.markSyncedThrough(5, "B");
    // The given number is included: 5 is marked and only 6 remains.
    EXPECT_EQ(seqsOf(ledger.getUnsyncedFor("B")), std::vector<std::int64_t>{6});
    // As the clock advances at each reading, writing the mark again would have changed its time.
    EXPECT_EQ(firstMark(), before) << "an entry already marked keeps its time";
    // Zero lies below the first number, so nothing is marked and all six entries still wait for C.
    ledger.markSyncedThrough(0, "C");
    EXPECT_EQ(ledger.getUnsyncedFor("C").size(), 6u);
}

TEST(SyncLedger, SyncedToNullCountsAsEmptyAndANonObjectFails) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    ledger.recordSyncEntry("update", "A.md", "draft", {});
    // A second connection writes values straight into the file, past the ledger's own methods.
    SQLite::Database raw(dbIn(dir).string(), SQLite::OPEN_READWRITE);
    raw.exec("UPDATE sync_ledger SET synced_to = NULL");
    EXPECT_EQ(ledger.getUnsyncedFor("A").size(), 1u);
    // Marking a NULL column has to start a new object for the peer's mark.
    ledger.markLedgerBatchSyncedTo({1}, "A");
    EXPECT_TRUE(ledger.getUnsyncedFor("A").empty());
    // This is valid JSON but an array, which cannot hold marks by peer. Both selecting and marking
    // must throw rather than take the entry as unsynced or overwrite the value.
    raw.exec("UPDATE sync_ledger SET synced_to = '[1]'");
    EXPECT_ANY_THROW(ledger.getUnsyncedFor("A"));
    EXPECT_ANY_THROW(ledger.markLedgerBatchSyncedTo({1}, "A"));
}

TEST(SyncLedger, AnEntryIsIdenticalOnlyAtTheTimeItWasMade) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    const std::string made = "2025-03-01T09:00:00.000Z";
    ledger.recordSyncEntry("delete", "A.md", "draft", {}, std::nullopt, std::nullopt, "peer", made);
    // Each case changes at most one property of the recorded deletion, so a wrong answer points to
    // the property that was compared wrongly. An empty timestamp leaves the time out of the
    // comparison.
    struct Case {
        const char* name;
        std::string action;
        std::string origin;
        std::string timestamp;
        bool identical;
    };
    const Case cases[] = {
        {"the same entry again", "delete", "peer", made, true},
        {"a time-less entry matches on the rest", "delete", "peer", "", true},
        {"deleted again later", "delete", "peer", "2025-03-01T10:00:00.000Z", false},
        {"another device", "delete", "other", made, false},
        {"another action", "archive", "peer", made, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ledger.hasIdenticalEntry("draft", "A.md", c.action, std::nullopt, c.origin,
                                           c.timestamp),
                  c.identical)
            << c.name;
    }
}

TEST(SyncLedger, PeersAreReplacedHiddenWhenRemovedAndOnlyPairedTokensPass) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    ledger.addPeer("p1", "Phone", "10.0.0.2", 8004, "token-1");
    ledger.addPeer("p2", "Laptop", "10.0.0.3", 9000, "token-2");
    ledger.updatePeerLastSync("p1");
    // An unknown id is passed over: it neither throws nor adds a peer, as the count of two below
    // confirms.
    ledger.updatePeerLastSync("missing");
    auto peers = ledger.getPeers();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].deviceName, "Laptop");  // ordered by name
    EXPECT_TRUE(peers[1].lastSync.has_value());
    EXPECT_EQ(peers[1].isParent, 0);

    ledger.removePeer("p1");
    EXPECT_EQ(ledger.getPeers().size(), 1u);
    EXPECT_FALSE(ledger.isPairedPeerToken("token-1"));
    EXPECT_TRUE(ledger.isPairedPeerToken("token-2"));
    // A mere beginning of a valid token must not pass, nor may an empty one.
    EXPECT_FALSE(ledger.isPairedPeerToken("token-"));
    EXPECT_FALSE(ledger.isPairedPeerToken(""));

    // Adding a known id again replaces its record and pairs it anew: name, address and token are
    // the new ones, last_sync is empty again, and the earlier token stays refused.
    ledger.addPeer("p1", "Phone 2", "10.0.0.9", 8010, "token-9");
    peers = ledger.getPeers();
    ASSERT_EQ(peers.size(), 2u);
    const json::object phone = peers[1].toJson();
    EXPECT_EQ(phone.at("device_name").as_string(), "Phone 2");
    EXPECT_EQ(phone.at("host").as_string(), "10.0.0.9");
    EXPECT_EQ(phone.at("port").as_int64(), 8010);
    EXPECT_EQ(phone.at("status").as_string(), "paired");
    EXPECT_TRUE(phone.at("last_sync").is_null());
    // The record the peers route answers with has no token member.
    EXPECT_FALSE(phone.contains("auth_token"));
    // The record must survive the way to JSON and back unchanged, even though the token is not
    // part of it.
    EXPECT_EQ(PairedDevice::fromJson(phone).toJson(), phone);
    EXPECT_TRUE(ledger.isPairedPeerToken("token-9"));
    EXPECT_FALSE(ledger.isPairedPeerToken("token-1"));
}

TEST(SyncLedger, ConflictsAreListedNewestFirstUntilResolved) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    ConflictInput c;
    c.conflictFile = "A.md.conflict.x.t";
    c.entityId = "A.md";
    c.entityType = "draft";
    c.localDevice = ledger.deviceId();
    c.localSeq = 3;
    c.localTimestamp = "2025-03-01T10:00:00.000Z";
    c.remoteDevice = "x";
    c.remoteTimestamp = "2025-03-01T09:00:00.000Z";
    const auto first = ledger.recordConflict(c);
    // The same input recorded twice makes two conflicts with ids of their own; nothing is merged.
    const auto second = ledger.recordConflict(c);
    auto open = ledger.getUnresolvedConflicts();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].at("id").as_int64(), second);
    EXPECT_EQ(open[0].at("resolution").as_string(), "unresolved");
    // No remoteSeq was set in the input, so the column is null and not 0.
    EXPECT_TRUE(open[0].at("remote_seq").is_null());
    EXPECT_EQ(open[0].at("local_seq").as_int64(), 3);
    ledger.resolveConflict(first, "local");
    open = ledger.getUnresolvedConflicts();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].at("id").as_int64(), second);
}

TEST(SyncLedger, OfflineDraftsWaitUntilFlushed) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    const auto a = ledger.saveOfflineDraft("create", std::string("text"), "A.md", std::nullopt);
    ledger.saveOfflineDraft("delete", std::nullopt, "B.md", json::object{{"k", 1}});
    EXPECT_EQ(ledger.unflushedDraftCount(), 2);
    auto rows = ledger.getUnflushedOfflineDrafts();
    ASSERT_EQ(rows.size(), 2u);
    // Metadata that was not given is stored as an empty object, whereas missing content stays
    // null.
    EXPECT_EQ(rows[0].at("metadata").as_string(), "{}");
    EXPECT_EQ(rows[0].at("entity_type").as_string(), "draft");
    EXPECT_TRUE(rows[1].at("content").is_null());
    EXPECT_EQ(rows[1].at("metadata").as_string(), R"({"k":1})");
    // Only the row with this id is marked; the deletion of B.md saved after it goes on waiting.
    ledger.markOfflineDraftFlushed(a);
    EXPECT_EQ(ledger.unflushedDraftCount(), 1);
    EXPECT_EQ(ledger.getUnflushedOfflineDrafts()[0].at("entity_id").as_string(), "B.md");
}

TEST(SyncLedger, ChangeLogSinceATimeAndForADevice) {
    TempDir dir;
    int tick = 0;
    SyncLedger ledger(dbIn(dir), [&] {
        // The times noted below hold only if opening the ledger does not read the clock and each
        // recordChange reads it exactly once.
        return *parseIsoUtc("2025-03-01T09:00:00Z") + std::chrono::minutes(tick++);
    });
    ledger.recordChange("create", "draft", "A.md", {});  // 09:00
    ledger.recordChange("update", "draft", "A.md", {});  // 09:01
    ledger.recordChange("create", "media", "m/x", {});   // 09:02
    EXPECT_EQ(ledger.getChangesSince(std::nullopt).size(), 3u);
    // The bound is exclusive: the change made at exactly 09:00 is left out, leaving those of 09:01
    // and 09:02.
    const auto since = ledger.getChangesSince(std::string("2025-03-01T09:00:00.000Z"));
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].at("action").as_string(), "update");
    EXPECT_TRUE(since[0].at("data_hash").is_null());
    SQLite::Database(dbIn(dir).string(), SQLite::OPEN_READWRITE)
        .exec(R"(UPDATE changes SET synced_to = '{"B":"t"}' WHERE id = 2)");
    // Change 2 now carries a mark for B, so B is given 1 and 3, while C still gets all three.
    EXPECT_EQ(ledger.getChangesSince(std::nullopt, std::string("B")).size(), 2u);
    EXPECT_EQ(ledger.getChangesSince(std::nullopt, std::string("C")).size(), 3u);
    // Keys join type and id with "::". A.md changed at 09:00 and 09:01, and the later time is
    // kept.
    const auto latest = ledger.latestChangeTimestamps();
    EXPECT_EQ(latest.at("draft::A.md"), "2025-03-01T09:01:00.000Z");
    EXPECT_EQ(latest.at("media::m/x"), "2025-03-01T09:02:00.000Z");
}

TEST(SyncLedger, ClosedLedgerRefusesWork) {
    TempDir dir;
    SyncLedger ledger(dbIn(dir));
    ledger.close();
    EXPECT_FALSE(ledger.isOpen());
    // After close a call must fail with a logic_error instead of reaching the database, and the
    // destructor still has to cope with a ledger already closed.
    EXPECT_THROW(ledger.maxSeq(), std::logic_error);
}
