// Files of remote changes: pushed entries and the local-edit guard, trash moves that never replace
// a file, confinement of names from peers, change records of the changes exchange, and the
// recovery of a write a crash interrupted.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_util.h"
#include "sync/entry_fields.h"
#include "sync_fixture.h"

using namespace zephra;
using zephra::test::namesIn;
using zephra::test::SyncFixture;
namespace json = boost::json;

namespace {

json::object pushed(const std::string& action, const std::string& id, const json::value& metadata,
                    const std::string& type = "draft") {
    return {{"action", action}, {"entity_type", type}, {"entity_id", id},
            {"checksum", "c"},  {"size_bytes", 5},     {"metadata", metadata}};
}

json::object change(const std::string& type, const std::string& id, const std::string& action,
                    const std::string& timestamp, const json::value& metadata) {
    return {{"id", 1},
            {"device_id", "peer-device"},
            {"timestamp", timestamp},
            {"action", action},
            {"entity_type", type},
            {"entity_id", id},
            {"data_hash", nullptr},
            {"metadata", metadata},
            {"synced_to", "{}"}};
}

}  // namespace

TEST(ApplyPushedEntry, WritesTheDraftAndRecordsTheEntryWithTheSenderAsOrigin) {
    SyncFixture f;
    f.applier->applyPushedEntry(pushed("update", "A.md", R"({"content":"pushed"})"), "sender");
    EXPECT_EQ(f.readDraft("A.md"), "pushed");
    const auto row = *f.ledger->getLatestLedgerEntry("draft", "A.md");
    EXPECT_EQ(row.at("device_id").as_string(), "sender");
    EXPECT_EQ(row.at("checksum").as_string(), "c");
    EXPECT_EQ(row.at("size_bytes").as_int64(), 5);
    EXPECT_EQ(parseJson(row.at("metadata").as_string()).at("content").as_string(), "pushed");
    EXPECT_EQ(namesIn(f.drafts()), std::vector<std::string>{"A.md"});

    // Entries that touch no file are still recorded; non-object metadata is an empty map.
    f.applier->applyPushedEntry(pushed("create", "m/x.mp4", 42, "media"), "sender");
    EXPECT_EQ(f.ledger->getLatestLedgerEntry("media", "m/x.mp4")->at("metadata").as_string(), "{}");
    // Metadata text that is not an object fails the entry; nothing is recorded.
    const auto seq = f.ledger->maxSeq();
    EXPECT_ANY_THROW(f.applier->applyPushedEntry(pushed("update", "B.md", "[1,2]"), "sender"));
    EXPECT_ANY_THROW(f.applier->applyPushedEntry(pushed("update", "B.md", "{bad"), "sender"));
    EXPECT_EQ(f.ledger->maxSeq(), seq);
}

TEST(ApplyPushedEntry, LocalEditsNotYetExchangedAreKeptAsConflictCopies) {
    struct Case {
        const char* name;
        std::optional<std::string> recorded;  // text the ledger last recorded for the draft
        std::string local;
        bool copyExpected;
    };
    const Case cases[] = {
        {"never exchanged", std::nullopt, "my only copy", true},
        {"edited since the last exchange", "old text", "my edit", true},
        {"unchanged since the last exchange", "same text", "same text", false},
        {"already holds the incoming text", "old text", "incoming", false},
    };
    for (const Case& c : cases) {
        SyncFixture f;
        f.writeDraft("A.md", c.local);
        // The recorded text was exchanged: the sender holds that entry.
        if (c.recorded) {
            const auto seq =
                f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", *c.recorded}});
            f.ledger->markLedgerBatchSyncedTo({seq}, "sender");
        }
        f.applier->applyPushedEntry(pushed("update", "A.md", R"({"content":"incoming"})"),
                                    "sender");
        EXPECT_EQ(f.readDraft("A.md"), "incoming") << c.name;
        const auto names = namesIn(f.drafts());
        if (!c.copyExpected) {
            EXPECT_EQ(names, std::vector<std::string>{"A.md"}) << c.name;
            continue;
        }
        ASSERT_EQ(names.size(), 2u) << c.name;
        const std::string copy = names[1];
        EXPECT_EQ(copy.rfind("A.md.conflict." + f.ledger->deviceId() + ".", 0), 0u) << copy;
        EXPECT_EQ(copy.find(':'), std::string::npos) << copy;
        EXPECT_EQ(f.readDraft(copy), c.local) << c.name;
        SQLite::Database raw((f.dir.path() / "sync_ledger.db").string());
        SQLite::Statement q(raw,
                            "SELECT conflict_file, remote_device, resolution FROM sync_conflicts");
        ASSERT_TRUE(q.executeStep()) << c.name;
        EXPECT_EQ(q.getColumn(0).getString(), copy);
        EXPECT_EQ(q.getColumn(1).getString(), "sender");
        EXPECT_EQ(q.getColumn(2).getString(), "remote_wins");
        // The copy travels to peers like any conflict copy.
        const auto announced = f.ledger->getLatestLedgerEntry("draft", copy);
        ASSERT_TRUE(announced) << c.name;
        EXPECT_EQ(parseJson(announced->at("metadata").as_string()).at("conflict_for").as_string(),
                  "A.md");
    }
}

TEST(ApplyPushedEntry, ARecordedLocalEditTheSenderHasNotSeenMeetsThePushAsAConflict) {
    struct Case {
        std::string mode;
        std::string pushedTime;  // the local edit is recorded now (2026 or later)
        std::string live;
        std::string copy;
    };
    const Case cases[] = {
        {"lww", "2999-01-01T00:00:00.000Z", "incoming", "mine"},
        {"lww", "2000-01-01T00:00:00.000Z", "mine", "incoming"},
        // Flag mode keeps the same texts in the same places; only the conflict stays open.
        {"flag", "2999-01-01T00:00:00.000Z", "incoming", "mine"},
        {"flag", "2000-01-01T00:00:00.000Z", "mine", "incoming"},
    };
    for (const Case& c : cases) {
        SyncFixture f(c.mode);
        f.writeDraft("A.md", "mine");
        f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "mine"}});
        json::object entry = pushed("update", "A.md", R"({"content":"incoming"})");
        entry["timestamp"] = c.pushedTime;
        f.applier->applyPushedEntry(entry, "sender");
        EXPECT_EQ(f.readDraft("A.md"), c.live) << c.mode << " " << c.pushedTime;
        const auto names = namesIn(f.drafts());
        ASSERT_EQ(names.size(), 2u) << c.mode << " " << c.pushedTime;
        EXPECT_EQ(f.readDraft(names[1]), c.copy) << c.mode << " " << c.pushedTime;
        EXPECT_EQ(f.ledger->getUnresolvedConflicts().size(), c.mode == "flag" ? 1u : 0u);
    }
    // A deletion leaves such an edit in place and records nothing.
    SyncFixture f;
    f.writeDraft("A.md", "mine");
    f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "mine"}});
    const auto seq = f.ledger->maxSeq();
    f.applier->applyPushedEntry(pushed("delete", "A.md", "{}"), "sender");
    EXPECT_EQ(f.readDraft("A.md"), "mine");
    EXPECT_EQ(f.ledger->maxSeq(), seq);
}

// Deletions of one draft made on several servers reach this one in any order. An older one
// after the latest changes nothing and is not recorded: recorded, it would stand as the draft's
// latest entry, and an edit the latest deletion had seen would bring the draft back here only.
TEST(ApplyPushedEntry, AnOlderDeletionAfterTheLatestOneIsNotRecorded) {
    SyncFixture f;
    auto entry = [](const std::string& action, const std::string& device, const std::string& time,
                    const std::string& checksum, const json::object& metadata) {
        return json::object{{"action", action},
                            {"entity_type", "draft"},
                            {"entity_id", "n.md"},
                            {"device_id", device},
                            {"timestamp", time},
                            {"checksum", checksum},
                            {"metadata", toJson(metadata)}};
    };
    f.applier->applyPushedEntry(
        entry("update", "a", "2030-01-01T00:00:01.000Z", "c1", {{"content", "one"}}), "a");
    f.applier->applyPushedEntry(
        entry("update", "e", "2030-01-01T00:00:02.000Z", "c2", {{"content", "two"}}), "e");
    f.applier->applyPushedEntry(entry("delete", "b", "2030-01-01T00:00:04.000Z", "c2",
                                      {{"seen_until", "2030-01-01T00:00:02.000Z"}}),
                                "b");
    EXPECT_FALSE(f.readDraft("n.md"));
    const auto seq = f.ledger->maxSeq();

    f.applier->applyPushedEntry(entry("delete", "c", "2030-01-01T00:00:03.000Z", "c1", {}), "c");
    EXPECT_EQ(f.ledger->maxSeq(), seq) << "the older deletion is not recorded";
    EXPECT_EQ(f.ledger->getLatestLedgerEntry("draft", "n.md")->at("device_id"), json::value("b"));
    // The edit the latest deletion had seen arrives once more (from a server that missed it):
    // the draft stays deleted.
    f.applier->applyPushedEntry(
        entry("update", "e", "2030-01-01T00:00:02.000Z", "c2", {{"content", "two"}}), "x");
    EXPECT_FALSE(f.readDraft("n.md"));
}

namespace {

json::object stamped(const std::string& action, const std::string& id, const std::string& device,
                     const std::string& time, const std::string& checksum,
                     const json::object& metadata) {
    return {{"action", action},
            {"entity_type", "draft"},
            {"entity_id", id},
            {"device_id", device},
            {"timestamp", time},
            {"checksum", checksum},
            {"metadata", toJson(metadata)}};
}

}  // namespace

// Each server that meets a conflict records its own entry for the copy it makes; the copies have
// one name. Those entries never meet as competing edits (which made copies of copies).
TEST(ApplyPushedEntry, AConflictCopysEntriesAreOneCopyNotACompetingEdit) {
    SyncFixture f;
    const std::string copy = "n.md.conflict.dev-a.2030-01-01T00-00-01.000Z";
    f.applier->applyPushedEntry(stamped("create", copy, "b", "2030-01-01T00:00:05.000Z", "",
                                        {{"conflict_for", "n.md"}, {"content", "text a"}}),
                                "b");
    EXPECT_EQ(f.readDraft(copy), "text a");
    const auto seq = f.ledger->maxSeq();
    for (const char* device : {"c", "d"}) {
        f.applier->applyPushedEntry(
            stamped("create", copy, device, "2030-01-01T00:00:06.000Z", "",
                    {{"conflict_for", "n.md"}, {"content", std::string("text of ") + device}}),
            device);
    }
    EXPECT_EQ(f.readDraft(copy), "text a");
    EXPECT_EQ(f.ledger->maxSeq(), seq) << "nothing recorded, no conflict";
    EXPECT_EQ(namesIn(f.drafts()), std::vector<std::string>{copy}) << "no copy of the copy";
}

// A deletion took the later of two concurrent edits; the earlier one arrives after it (and after a
// later deletion that had seen neither). Where the two edits met first, the earlier became a copy
// and the deletion then removed the draft: here the same copy is made and the deletion stands. An
// edit later than the one removed still wins.
TEST(ApplyPushedEntry, AnEarlierEditArrivingAfterADeletionBecomesTheCopyItWasElsewhere) {
    SyncFixture f;
    f.applier->applyPushedEntry(
        stamped("create", "n.md", "a", "2030-01-01T00:00:00.000Z", "c0", {{"content", "zero"}}),
        "a");
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "b", "2030-01-01T00:00:02.000Z", "c2", {{"content", "two"}}),
        "b");
    f.applier->applyPushedEntry(stamped("delete", "n.md", "b", "2030-01-01T00:00:03.000Z", "c2",
                                        {{"seen_until", "2030-01-01T00:00:02.000Z"}}),
                                "b");
    ASSERT_FALSE(f.readDraft("n.md"));
    // A later deletion made on a server that had seen only the first text (the draft's latest
    // entry here from now on).
    f.applier->applyPushedEntry(stamped("delete", "n.md", "c", "2030-01-01T00:00:04.000Z", "c0",
                                        {{"seen_until", "2030-01-01T00:00:00.000Z"}}),
                                "c");

    f.applier->applyPushedEntry(
        stamped("update", "n.md", "s", "2030-01-01T00:00:01.000Z", "c1", {{"content", "one"}}),
        "s");
    EXPECT_FALSE(f.readDraft("n.md")) << "the deletion stands";
    EXPECT_EQ(f.readDraft("n.md.conflict.s.2030-01-01T00-00-01.000Z"), "one");

    // Made after the edit the deletion removed and not seen by it: the draft comes back.
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "t", "2030-01-01T00:00:02.500Z", "c3", {{"content", "late"}}),
        "t");
    EXPECT_EQ(f.readDraft("n.md"), "late");
}

// Entries say which texts they were made having seen (their ancestry). Whether a remote edit
// replaces the local one follows from that, not from whether the local edit had been passed to
// the sender: at a heal both sides push at once, and the sender gets the local edit after it made
// its own.
TEST(ApplyPushedEntry, AnEditNotMadeOnTheLocalTextConflictsEvenWhenTheSenderHasTheLocalEntry) {
    SyncFixture f;
    f.applier->applyPushedEntry(
        stamped("create", "n.md", "a", "2020-01-01T00:00:00.000Z", "c0", {{"content", "zero"}}),
        "a");
    f.writeDraft("n.md", "mine");
    const std::int64_t mine =
        f.ledger->recordSyncEntry("update", "n.md", "draft", json::object{{"content", "mine"}});
    const auto recorded =
        parseJson(f.ledger->getLatestLedgerEntry("draft", "n.md")->at("metadata").as_string())
            .as_object();
    EXPECT_EQ(entry::ancestry(recorded), std::vector<std::string>{entry::textHash("zero")})
        << "a local edit names the text it replaced";
    f.ledger->markLedgerBatchSyncedTo({mine}, "c");  // pushed to c after c's edit was made

    const json::array madeOnZero{json::value(entry::textHash("zero"))};
    f.applier->applyPushedEntry(stamped("update", "n.md", "c", "2099-01-01T00:00:00.000Z", "c1",
                                        {{"content", "theirs"}, {"ancestry", madeOnZero}}),
                                "c");
    EXPECT_EQ(f.readDraft("n.md"), "theirs") << "the later edit stays in the draft";
    std::vector<std::string> copies;
    for (const auto& name : namesIn(f.drafts())) {
        if (name.rfind("n.md.conflict.", 0) == 0) copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u) << "the local text is kept as a conflict copy";
    EXPECT_EQ(f.readDraft(copies[0]), "mine");

    // An edit made on the draft's current text replaces it without a copy.
    const json::array madeOnTheirs{json::value(entry::textHash("theirs")),
                                   json::value(entry::textHash("zero"))};
    f.applier->applyPushedEntry(stamped("update", "n.md", "d", "2099-01-01T00:00:01.000Z", "c2",
                                        {{"content", "next"}, {"ancestry", madeOnTheirs}}),
                                "d");
    EXPECT_EQ(f.readDraft("n.md"), "next");
    EXPECT_EQ(namesIn(f.drafts()).size(), 2u) << "no second copy";
}

// A deletion that says what it had seen removes exactly those edits: an edit made across a cut
// network, earlier by the clock than the deletion's last entry but never seen by it, is not lost.
TEST(ApplyPushedEntry, ADeletionRemovesOnlyTheEditsItHadSeen) {
    SyncFixture f;
    const std::string zero = entry::textHash("zero"), two = entry::textHash("two");
    f.applier->applyPushedEntry(
        stamped("create", "n.md", "a", "2030-01-01T00:00:00.000Z", "c0", {{"content", "zero"}}),
        "a");
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "b", "2030-01-01T00:00:02.000Z", "c2",
                {{"content", "two"}, {"ancestry", json::array{json::value(zero)}}}),
        "b");
    f.applier->applyPushedEntry(
        stamped("delete", "n.md", "b", "2030-01-01T00:00:03.000Z", "c2",
                {{"seen_until", "2030-01-01T00:00:02.000Z"},
                 {"ancestry", json::array{json::value(two), json::value(zero)}}}),
        "b");
    ASSERT_FALSE(f.readDraft("n.md"));

    // Seen by the deletion: stays removed, no copy.
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "b", "2030-01-01T00:00:02.000Z", "c2",
                {{"content", "two"}, {"ancestry", json::array{json::value(zero)}}}),
        "x");
    EXPECT_EQ(namesIn(f.drafts()).size(), 0u);
    // Made elsewhere on "zero" at :01, never seen by the deletion: it lost to "two" where the two
    // met, so it becomes that same copy here and the deletion stands.
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "s", "2030-01-01T00:00:01.000Z", "c1",
                {{"content", "one"}, {"ancestry", json::array{json::value(zero)}}}),
        "s");
    EXPECT_FALSE(f.readDraft("n.md"));
    EXPECT_EQ(f.readDraft("n.md.conflict.s.2030-01-01T00-00-01.000Z"), "one");
}

// The later remote edit wins over the local entry; the draft meanwhile holds a text of its own
// that is not recorded yet (an offline edit before its flush). The copy named after the local
// entry holds that entry's text, as on every server that makes it, and the unrecorded text is kept
// as a copy of its own.
TEST(ApplyPushedEntry, ARemoteWinCopiesTheLocalEntrysTextAndKeepsAnUnrecordedOne) {
    SyncFixture f;
    f.writeDraft("n.md", "recorded");
    f.ledger->recordSyncEntry("update", "n.md", "draft", json::object{{"content", "recorded"}},
                              std::nullopt, std::nullopt, std::nullopt,
                              std::string("2030-01-01T00:00:01.000Z"));
    f.writeDraft("n.md", "unrecorded");
    f.applier->applyPushedEntry(
        stamped("update", "n.md", "p", "2030-01-01T00:00:02.000Z", "c2", {{"content", "remote"}}),
        "p");
    EXPECT_EQ(f.readDraft("n.md"), "remote");
    EXPECT_EQ(f.readDraft("n.md.conflict." + f.ledger->deviceId() + ".2030-01-01T00-00-01.000Z"),
              "recorded");
    std::vector<std::string> texts;
    for (const auto& name : namesIn(f.drafts())) texts.push_back(*f.readDraft(name));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"recorded", "remote", "unrecorded"}));
}

// A deletion arrives while the draft holds a text not recorded yet (an offline edit before its
// flush): the deletion cannot have seen it, so it is kept as a conflict copy (with an entry that
// takes it to the other servers) before the draft goes to the trash.
TEST(ApplyPushedEntry, ADeletionKeepsAnUnrecordedLocalTextAsACopy) {
    SyncFixture f;
    f.applier->applyPushedEntry(
        stamped("create", "n.md", "a", "2020-01-01T00:00:00.000Z", "c0", {{"content", "zero"}}),
        "a");
    f.writeDraft("n.md", "offline edit");
    f.applier->applyPushedEntry(
        stamped("delete", "n.md", "b", "2020-01-01T00:00:05.000Z", "c0",
                {{"ancestry", json::array{json::value(entry::textHash("zero"))}}}),
        "b");
    EXPECT_FALSE(f.readDraft("n.md"));
    const auto names = namesIn(f.drafts());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("n.md.conflict." + f.ledger->deviceId() + ".", 0), 0u) << names[0];
    EXPECT_EQ(f.readDraft(names[0]), "offline edit");
    const auto copyEntry = f.ledger->getLatestLedgerEntry("draft", names[0]);
    ASSERT_TRUE(copyEntry);
    EXPECT_EQ(parseJson(copyEntry->at("metadata").as_string()).at("content"),
              json::value("offline edit"));
}

// Two devices stamped their edits with the same microsecond. That is two edits, not one: they
// conflict, and the device ids pick the one that stays, so both orders of arrival end alike.
TEST(ApplyPushedEntry, TwoDevicesEditingAtTheSameMomentEndAlikeInEitherOrder) {
    const std::string t = "2020-01-01T00:00:02.599605Z";
    auto edit = [&](const std::string& device, const std::string& text) {
        return stamped(
            "update", "n.md", device, t, "c-" + device,
            {{"content", text}, {"ancestry", json::array{json::value(entry::textHash("zero"))}}});
    };
    std::vector<std::vector<std::string>> results;
    for (const bool aFirst : {true, false}) {
        SyncFixture f;
        f.applier->applyPushedEntry(
            stamped("create", "n.md", "o", "2020-01-01T00:00:00.000Z", "c0", {{"content", "zero"}}),
            "o");
        const auto first = aFirst ? edit("dev-a", "text a") : edit("dev-b", "text b");
        const auto second = aFirst ? edit("dev-b", "text b") : edit("dev-a", "text a");
        f.applier->applyPushedEntry(first, entry::text(first, "device_id"));
        f.applier->applyPushedEntry(second, entry::text(second, "device_id"));
        std::vector<std::string> state;
        for (const auto& name : namesIn(f.drafts()))
            state.push_back(name + "=" + *f.readDraft(name));
        results.push_back(state);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0],
              (std::vector<std::string>{"n.md=text b",
                                        "n.md.conflict.dev-a.2020-01-01T00-00-02.599605Z=text a"}));
}

TEST(ApplyPushedEntry, DeletionsNeverReplaceWhatIsInTheTrash) {
    SyncFixture f;
    std::filesystem::create_directories(f.dir.path() / "_TRASH");
    writeFileAtomic(f.dir.path() / "_TRASH" / "A.md", "trashed earlier");
    f.writeDraft("A.md", "second");
    // The sender deletes the text it received (the deletion names its checksum, "c").
    f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "second"}}, "c");
    f.applier->applyPushedEntry(pushed("delete", "A.md", "{}"), "sender");
    EXPECT_FALSE(f.readDraft("A.md"));
    EXPECT_EQ(namesIn(f.dir.path() / "_TRASH"), (std::vector<std::string>{"A.md", "A_1.md"}));
    EXPECT_EQ(readFile(f.dir.path() / "_TRASH" / "A.md"), "trashed earlier");
    EXPECT_EQ(readFile(f.dir.path() / "_TRASH" / "A_1.md"), "second");
    EXPECT_EQ(f.ledger->getLatestLedgerEntry("draft", "A.md")->at("action").as_string(), "delete");
}

TEST(ApplyRemote, NamesThatLeaveTheirFolderChangeNothingAndFailTheEntry) {
    SyncFixture f;
    f.writeDraft("A.md", "keep");
    writeFileAtomic(f.dir.path() / "outside.md", "outside");
    std::filesystem::create_directory_symlink(f.dir.path(), f.drafts() / "link");
    const std::string names[] = {"../outside.md", "/tmp/x.md", "link/outside.md", "sub/../../x.md",
                                 ""};
    for (const auto& name : names) {
        const auto seq = f.ledger->maxSeq();
        EXPECT_ANY_THROW(
            f.applier->applyPushedEntry(pushed("update", name, R"({"content":"x"})"), "s"))
            << name;
        EXPECT_ANY_THROW(f.applier->applyPushedEntry(pushed("delete", name, "{}"), "s")) << name;
        EXPECT_ANY_THROW(f.run(f.applier->_applyLedgerEntry(
            SyncFixture::entry("draft", name, "update", "t", {{"content", "x"}}), f.peer)))
            << name;
        EXPECT_EQ(f.ledger->maxSeq(), seq) << name;
    }
    // A media deletion climbing out of the media folder deletes nothing.
    EXPECT_ANY_THROW(f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("media", "x", "delete", "t", {{"path", "../outside.md"}}), f.peer)));
    // Conflict copies are named from the peer's device id: confined too.
    f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "keep"}});
    EXPECT_ANY_THROW(f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("draft", "A.md", "update", "0", {{"content", "x"}}, "/../../evil"),
        f.peer)));
    EXPECT_EQ(readFile(f.dir.path() / "outside.md"), "outside");
    EXPECT_EQ(f.readDraft("A.md"), "keep");
    EXPECT_EQ(namesIn(f.drafts()), (std::vector<std::string>{"A.md", "link"}));
}

TEST(ApplyRemote, PackagesLandInTheDraftsFolderAndArchivesMoveToTheArchive) {
    SyncFixture f;
    f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("package", "PKG_A.md", "create", "t", {{"content", "pkg"}}), f.peer));
    EXPECT_EQ(f.readDraft("PKG_A.md"), "pkg");
    f.run(f.applier->_applyLedgerEntry(SyncFixture::entry("draft", "PKG_A.md", "archive", "u"),
                                       f.peer));
    EXPECT_EQ(readFile(f.dir.path() / "_ARCHIVE" / "PKG_A.md"), "pkg");
    // Unknown entity types are neither applied nor recorded.
    const auto seq = f.ledger->maxSeq();
    f.run(f.applier->_applyLedgerEntry(SyncFixture::entry("note", "N", "create", "t"), f.peer));
    EXPECT_EQ(f.ledger->maxSeq(), seq);
    // A content that is not text fails the entry.
    EXPECT_ANY_THROW(f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("draft", "B.md", "update", "t", {{"content", 5}}), f.peer)));
}

TEST(ApplyIncomingChanges, AppliesOnlyChangesNewerThanEveryLocalRecord) {
    SyncFixture f;
    f.ledger->recordChange("update", "draft", "A.md", {});
    const std::string local =
        f.ledger->getChangesSince(std::nullopt)[0].at("timestamp").as_string().c_str();
    const std::string older = "2000-01-01T00:00:00.000Z";
    const std::string newer = "2999-01-01T00:00:00.000Z";
    const json::array changes{
        change("draft", "A.md", "update", older, R"({"content":"too old"})"),
        change("draft", "A.md", "update", local, R"({"content":"same time"})"),
        change("draft", "B.md", "create", older, json::object{{"content", "new entity"}}),
        change("draft", "A.md", "update", newer, R"({"content":"newer"})"),
        // Compared with what was here before the exchange, not with the change just applied.
        change("draft", "B.md", "update", "1999-01-01T00:00:00.000Z", R"({"content":"also new"})"),
        change("widget", "W", "create", newer, nullptr),
    };
    f.run(f.applier->_applyIncomingChanges(changes, f.peer));
    EXPECT_EQ(f.readDraft("A.md"), "newer");
    EXPECT_EQ(f.readDraft("B.md"), "also new");
    const auto rows = f.ledger->getChangesSince(std::nullopt);
    ASSERT_EQ(rows.size(), 4u);  // the local one and the three applied
    EXPECT_EQ(rows[1].at("device_id").as_string(), f.ledger->deviceId());
    EXPECT_EQ(rows[1].at("entity_id").as_string(), "B.md");

    // A record that cannot be applied (metadata of another type, a name leaving the folder, not
    // an object) is refused on its own and counted; the records around it still apply.
    const json::array bad{change("draft", "C.md", "create", newer, R"({"content":"c"})"),
                          change("draft", "D.md", "create", newer, 17),
                          change("draft", "../E.md", "create", newer, R"({"content":"e"})"),
                          json::value(3),
                          change("draft", "F.md", "create", newer, R"({"content":"f"})")};
    const ApplyTally tally = f.run(f.applier->_applyIncomingChanges(bad, f.peer));
    EXPECT_EQ(tally.applied, 2);
    EXPECT_EQ(tally.failed, 3);
    EXPECT_EQ(f.readDraft("C.md"), "c");
    EXPECT_FALSE(f.readDraft("D.md"));
    EXPECT_EQ(f.readDraft("F.md"), "f");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "E.md"));
}

TEST(ApplyIncomingChanges, ARecordTheFilesAlreadyMatchIsNotRecordedAgain) {
    // A server's own change comes back from the peer that applied it, stamped later; recording
    // it again would send it back once more, every cycle. Only records that change a file are
    // recorded.
    struct Case {
        const char* name;
        std::optional<std::string> draft;  // DRAFTS/A.md before the change
        bool mediaPresent;                 // media/clip.mp4 (3 bytes) before the change
        json::object change;
        bool recorded;
    };
    const std::string t = "2999-01-01T00:00:00.000Z";
    const json::value same = json::object{{"content", "same"}};
    const json::value other = json::object{{"content", "other"}};
    const json::value clip =
        json::object{{"files", json::array{json::object{{"path", "clip.mp4"}, {"size", 3}}}}};
    const json::value clipPath = json::object{{"path", "clip.mp4"}};
    const Case cases[] = {
        {"edit the draft already holds", "same", false, change("draft", "A.md", "update", t, same),
         false},
        {"edit with another text", "same", false, change("draft", "A.md", "update", t, other),
         true},
        {"create of a missing draft", std::nullopt, false,
         change("draft", "A.md", "create", t, same), true},
        {"edit without a text", "same", false, change("draft", "A.md", "update", t, nullptr),
         false},
        {"delete of a missing draft", std::nullopt, false,
         change("draft", "A.md", "delete", t, nullptr), false},
        {"delete of a present draft", "same", false, change("draft", "A.md", "delete", t, nullptr),
         true},
        {"media present at its size", std::nullopt, true,
         change("media", "clip.mp4", "create", t, clip), false},
        {"media missing (download fails, still recorded)", std::nullopt, false,
         change("media", "clip.mp4", "create", t, clip), true},
        {"media delete of a missing file", std::nullopt, false,
         change("media", "clip.mp4", "delete", t, clipPath), false},
        {"media delete of a present file", std::nullopt, true,
         change("media", "clip.mp4", "delete", t, clipPath), true},
    };
    for (const Case& c : cases) {
        SyncFixture f;
        if (c.draft) f.writeDraft("A.md", *c.draft);
        const auto media = f.applier->folders().media / "clip.mp4";
        if (c.mediaPresent) {
            std::filesystem::create_directories(media.parent_path());
            writeFileAtomic(media, "abc");
        }
        f.run(f.applier->_applyIncomingChanges(json::array{c.change}, f.peer));
        EXPECT_EQ(f.ledger->getChangesSince(std::nullopt).size(), c.recorded ? 1u : 0u) << c.name;
    }
}

TEST(ApplyRemote, AnInterruptedWriteIsFinishedWhenRecordedAndDiscardedWhenNot) {
    SyncFixture f;
    f.writeDraft("A.md", "old A");
    f.writeDraft("B.md", "old B");
    // A crash after the commit, before the rename: the ledger holds the entry.
    const auto seq = f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "new A"}});
    writeFileAtomic(f.drafts() / (".A.md.sync-L" + std::to_string(seq)), "new A");
    // A crash before the commit: no such entry.
    writeFileAtomic(f.drafts() / ".B.md.sync-L999", "new B");
    f.reopen();
    EXPECT_EQ(f.readDraft("A.md"), "new A");
    EXPECT_EQ(f.readDraft("B.md"), "old B");
    EXPECT_EQ(namesIn(f.drafts()), (std::vector<std::string>{"A.md", "B.md"}));
}

// What a push carries: this installation's latest edit of a draft carries the draft's current
// text; an edit that came from another device, or one a later entry replaced, keeps its own text
// (the draft holds a later edit by now).
TEST(PushedText, OnlyTheLatestOwnEditCarriesTheCurrentText) {
    SyncFixture f;
    f.writeDraft("A.md", "current");
    const std::string me = f.ledger->deviceId();
    auto carried = [&](const json::object& row) {
        return std::string(parseJson(f.applier->withCurrentText(row, me).at("metadata").as_string())
                               .at("content")
                               .as_string());
    };
    struct Case {
        const char* name;
        std::string device;
        std::string action;
        std::string type;
        std::string carried;
    };
    const Case cases[] = {
        {"own edit", me, "update", "draft", "current"},
        {"own create", me, "create", "draft", "current"},
        {"another device's edit", "peer-device", "update", "draft", "recorded"},
        {"own package edit", me, "update", "package", "recorded"},
    };
    for (const Case& c : cases) {
        const json::object row = SyncFixture::entry(c.type, "A.md", c.action, "t",
                                                    {{"content", "recorded"}, {"k", 1}}, c.device);
        EXPECT_EQ(carried(row), c.carried) << c.name;
        EXPECT_EQ(parseJson(f.applier->withCurrentText(row, me).at("metadata").as_string())
                      .at("k")
                      .as_int64(),
                  1)
            << c.name;
    }
    // Where local edits are recorded, an entry keeps its own text, as its pull would carry it:
    // the draft may hold a change whose entry is still to come (an offline edit before its
    // flush). An entry recorded without text still gets the draft's.
    f.config.update(json::object{{"sync", json::object{{"record_local_edits", true}}}});
    EXPECT_EQ(
        carried(SyncFixture::entry("draft", "A.md", "update", "t", {{"content", "recorded"}}, me)),
        "recorded");
    EXPECT_EQ(carried(SyncFixture::entry("draft", "A.md", "update", "t", {{"k", 1}}, me)),
              "current");
    f.config.update(json::object{{"sync", json::object{{"record_local_edits", false}}}});
    // A draft that is no longer there leaves the recorded text.
    EXPECT_EQ(
        carried(SyncFixture::entry("draft", "B.md", "update", "t", {{"content", "recorded"}}, me)),
        "recorded");
    // The own edit is the latest entry: it carries the file; a remote edit applied after it
    // replaced it: it keeps its own text.
    const auto own = f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "mine"}});
    const json::object ownRow =
        SyncFixture::entry("draft", "A.md", "update", "t", {{"content", "mine"}}, me, own);
    EXPECT_EQ(carried(ownRow), "current");
    f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "current"}}, std::nullopt,
                              std::nullopt, std::string("peer-device"));
    EXPECT_EQ(carried(ownRow), "mine");
}

TEST(PushedText, AChangeSinceTheLatestOwnEntryIsRecordedAsAnEntryOfItsOwn) {
    SyncFixture f;
    const std::string me = f.ledger->deviceId();
    f.writeDraft("A.md", "recorded");
    const auto seq =
        f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "recorded"}});
    auto row = [&](std::int64_t s) { return *f.ledger->getLedgerEntry(s); };
    // Unchanged, or not this installation's latest edit: nothing new.
    EXPECT_FALSE(f.applier->recordChangedText(row(seq), me));
    f.writeDraft("A.md", "changed by the pipeline");
    EXPECT_FALSE(f.applier->recordChangedText(row(seq), "another-device"));
    EXPECT_EQ(f.ledger->maxSeq(), seq);

    EXPECT_TRUE(f.applier->recordChangedText(row(seq), me));
    const auto latest = *f.ledger->getLatestLedgerEntry("draft", "A.md");
    EXPECT_EQ(latest.at("seq").as_int64(), seq + 1);
    EXPECT_EQ(latest.at("action").as_string(), "update");
    EXPECT_EQ(parseJson(latest.at("metadata").as_string()).at("content").as_string(),
              "changed by the pipeline");
    // The older entry now travels with the text it was recorded with, on the push as on the
    // pull; the new one with the current text; and nothing more is recorded.
    EXPECT_EQ(parseJson(f.applier->withCurrentText(row(seq), me).at("metadata").as_string())
                  .at("content")
                  .as_string(),
              "recorded");
    EXPECT_FALSE(f.applier->recordChangedText(row(seq), me));
    EXPECT_FALSE(f.applier->recordChangedText(row(seq + 1), me));
    EXPECT_EQ(f.ledger->maxSeq(), seq + 1);
}
