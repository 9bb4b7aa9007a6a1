// Applying pulled ledger entries: the decision table (no local entry, edit against edit, removal
// against edit and the reverse, two removals), the conflict rules in flag and last-writer-wins
// modes for drafts, packages and media, and conflict resolution by a user.
#include <gtest/gtest.h>

#include "core/json_util.h"
#include "sync_fixture.h"

using namespace zephra;
using zephra::test::namesIn;
using zephra::test::SyncFixture;
namespace json = boost::json;

namespace {

// Both times share one fixed-width UTC form, so comparing them as text orders them correctly; the
// checks below rely on that with a plain `>`.
const std::string kEarly = "2025-03-01T09:00:00.000Z";
const std::string kLate = "2025-03-01T10:00:00.000Z";

// A local ledger entry with a chosen timestamp, as if recorded then.
std::int64_t recordLocal(SyncFixture& f, const std::string& type, const std::string& id,
                         const std::string& action, const std::string& timestamp,
                         const json::object& metadata = {}) {
    // The checksum "lc" marks the row as the local side; the conflict tests look for it again in
    // local_checksum.
    const auto seq = f.ledger->recordSyncEntry(action, id, type, metadata, std::string("lc"));
    // The timestamp is rewritten through a second connection, after the row exists. SQLiteCpp
    // opens a database read-only by default, so OPEN_READWRITE is needed for the UPDATE.
    SQLite::Database raw((f.dir.path() / "sync_ledger.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Statement s(raw, "UPDATE sync_ledger SET timestamp = ? WHERE seq = ?");
    s.bind(1, timestamp);
    s.bind(2, seq);
    s.exec();
    return seq;
}

// A ledger row holds its metadata as JSON text, not as a nested object, so it has to be parsed
// before single keys can be checked.
json::object metadataOf(const json::object& row) {
    return parseJson(row.at("metadata").as_string()).as_object();
}

}  // namespace

TEST(ApplyLedgerEntry, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, std::string>> local;  // action, timestamp
        std::string remoteAction;
        std::string remoteTime;
        bool applied;
    };
    const Case cases[] = {
        {"no local entry", std::nullopt, "update", kEarly, true},
        {"removal then edit", std::make_pair("trash", kLate), "update", kEarly, true},
        {"edit then removal", std::make_pair("update", kEarly), "delete", kLate, false},
        {"removal newer than removal", std::make_pair("delete", kLate), "delete", kEarly, false},
        {"removal equal to removal", std::make_pair("delete", kLate), "delete", kLate, false},
        {"removal older than removal", std::make_pair("delete", kEarly), "delete", kLate, true},
        {"archive then edit", std::make_pair("archive", kLate), "create", kEarly, true},
    };
    for (const Case& c : cases) {
        SyncFixture f;
        if (c.local) {
            // What the ledger last recorded is the file's text: no unexchanged local edit.
            f.writeDraft("A.md", "base");
            recordLocal(f, "draft", "A.md", c.local->first, c.local->second, {{"content", "base"}});
        }
        const auto before = f.ledger->maxSeq();
        f.run(
            f.applier->_applyLedgerEntry(SyncFixture::entry("draft", "A.md", c.remoteAction,
                                                            c.remoteTime, {{"content", "remote"}}),
                                         f.peer));
        EXPECT_EQ(f.ledger->maxSeq(), before + (c.applied ? 1 : 0)) << c.name;
        if (!c.applied) {
            EXPECT_EQ(f.readDraft("A.md"), "base") << c.name;
            continue;
        }
        const auto recorded = *f.ledger->getLatestLedgerEntry("draft", "A.md");
        EXPECT_EQ(recorded.at("device_id").as_string(), "peer-device") << c.name;
        EXPECT_EQ(recorded.at("checksum").as_string(), "rc") << c.name;
        EXPECT_EQ(recorded.at("action").as_string(), c.remoteAction) << c.name;
        if (c.remoteAction == "delete") {
            EXPECT_FALSE(f.readDraft("A.md")) << c.name;
        } else {
            EXPECT_EQ(f.readDraft("A.md"), "remote") << c.name;
        }
        EXPECT_TRUE(f.ledger->getUnresolvedConflicts().empty()) << c.name;
    }
    // An edit of another device with the same time is another edit (two devices can stamp the
    // same microsecond), not the same one: a conflict, the device ids deciding which text stays.
    SyncFixture f;
    f.writeDraft("A.md", "base");
    recordLocal(f, "draft", "A.md", "update", kEarly, {{"content", "base"}});
    f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("draft", "A.md", "update", kEarly, {{"content", "remote"}}), f.peer));
    const bool remoteStays = std::string("peer-device") > f.ledger->deviceId();
    EXPECT_EQ(f.readDraft("A.md"), remoteStays ? "remote" : "base");
    EXPECT_EQ(namesIn(f.drafts()).size(), 2u) << "the other text is kept as a conflict copy";
}

// Each case records a local edit and then applies a remote edit of the same entity made at another
// time. Four results are compared: the live draft, the names in the drafts folder, the single row
// in sync_conflicts, and the ledger rows announcing the copy.
TEST(ApplyLedgerEntry, ConflictRules) {
    struct Case {
        const char* name;
        std::string mode;
        std::string type;
        // When false, the ledger knows of a local edit but there is no draft on disk, and the
        // local row carries no content either.
        bool localFile;
        std::string localTime;
        std::string remoteTime;
        // Expected afterwards.
        std::optional<std::string> draftText;
        // The complete listing of the drafts folder in order, so an unexpected additional file
        // fails the case as well as a missing one.
        std::vector<std::string> files;
        // Flag mode leaves the row "unresolved" for a user to decide; the other modes store the
        // winner at once.
        std::string resolution;
    };
    // A copy is named after the draft, the device whose edit lost and the time of that edit, with
    // the colons of the time turned into dashes: 09:00:00.000Z becomes 09-00-00.000Z.
    const std::string remoteCopy = "A.md.conflict.peer-device.2025-03-01T09-00-00.000Z";
    // Stands for the copy of the local text, named with this installation's id.
    const std::string localCopyEarly = "LOCAL_COPY";
    // In both modes the later edit ends up in the draft and the earlier one in the copy; the mode
    // changes only the stored resolution. Packages and media also get a conflict row, but nothing
    // is written to the drafts folder for them, so a package case keeps "local" in A.md even with
    // "remote_wins".
    const Case cases[] = {
        {"flag", "flag", "draft", true, kLate, kEarly, "local", {"A.md", remoteCopy}, "unresolved"},
        // The later edit stays in the draft in flag mode too, so that the server that made it
        // and the one that meets it hold the same draft and the same copy.
        {"flag, remote newer",
         "flag",
         "draft",
         true,
         kEarly,
         kLate,
         "remote",
         {"A.md", localCopyEarly},
         "unresolved"},
        {"lww, local newer",
         "lww",
         "draft",
         true,
         kLate,
         kEarly,
         "local",
         {"A.md", remoteCopy},
         "local_wins"},
        {"lww, remote newer",
         "lww",
         "draft",
         true,
         kEarly,
         kLate,
         "remote",
         {"A.md", localCopyEarly},
         "remote_wins"},
        {"lww, remote newer, no local file",
         "lww",
         "draft",
         false,
         kEarly,
         kLate,
         "remote",
         {"A.md"},
         "remote_wins"},
        {"any other mode is lww",
         "newest",
         "draft",
         true,
         kLate,
         kEarly,
         "local",
         {"A.md", remoteCopy},
         "local_wins"},
        {"flag, package", "flag", "package", true, kLate, kEarly, "local", {"A.md"}, "unresolved"},
        {"lww, package, remote newer",
         "lww",
         "package",
         true,
         kEarly,
         kLate,
         "local",
         {"A.md"},
         "remote_wins"},
        {"lww, media", "lww", "media", false, kEarly, kLate, std::nullopt, {}, "remote_wins"},
    };
    for (const Case& c : cases) {
        SyncFixture f(c.mode);
        const std::string me = f.ledger->deviceId();
        std::vector<std::string> files = c.files;
        // The id of this installation is known only once the fixture exists, so the expected name
        // is completed here, on a copy of the list because the cases are const.
        for (auto& file : files) {
            if (file == localCopyEarly) file = "A.md.conflict." + me + ".2025-03-01T09-00-00.000Z";
        }
        // For the package cases this draft is a bystander that merely shares the entity id; it
        // must come through unchanged.
        if (c.localFile) f.writeDraft("A.md", "local");
        recordLocal(f, c.type, "A.md", "update", c.localTime,
                    c.localFile ? json::object{{"content", "local"}} : json::object{});
        // The 12 is the entry's sequence number on the peer and must reappear as remote_seq. It
        // differs from the local row's number, 1, so swapped columns would be noticed.
        const json::object remote = SyncFixture::entry(c.type, "A.md", "update", c.remoteTime,
                                                       {{"content", "remote"}}, "peer-device", 12);
        f.run(f.applier->_applyLedgerEntry(remote, f.peer));

        EXPECT_EQ(f.readDraft("A.md"), c.draftText) << c.name;
        EXPECT_EQ(namesIn(f.drafts()), files) << c.name;
        // Read straight from the table, because rows settled by last-writer-wins are no longer
        // among the unresolved conflicts that the ledger returns.
        SQLite::Database raw((f.dir.path() / "sync_ledger.db").string());
        SQLite::Statement q(raw, "SELECT * FROM sync_conflicts");
        ASSERT_TRUE(q.executeStep()) << c.name;
        EXPECT_EQ(q.getColumn("resolution").getString(), c.resolution) << c.name;
        EXPECT_EQ(q.getColumn("remote_seq").getInt64(), 12) << c.name;
        EXPECT_EQ(q.getColumn("local_seq").getInt64(), 1) << c.name;
        EXPECT_EQ(q.getColumn("remote_device").getString(), "peer-device") << c.name;
        EXPECT_EQ(q.getColumn("local_checksum").getString(), "lc") << c.name;
        EXPECT_EQ(q.getColumn("remote_checksum").getString(), "rc") << c.name;
        // Fetched before the next executeStep, which moves the statement past this row and ends
        // access to its columns.
        const std::string conflictFile = q.getColumn("conflict_file").getString();
        EXPECT_FALSE(q.executeStep()) << c.name << ": exactly one conflict row";

        // The copy is announced in the ledger; the remote entry itself is recorded only when
        // the remote edit stayed in the draft (the later one).
        const bool remoteStays = c.remoteTime > c.localTime;
        // Sequence 1 is the local edit, so this returns just the rows added by applying. If the
        // remote edit stays there are two, first that edit and then the copy; otherwise there is
        // only the copy. The copy is therefore last either way.
        const auto entries = f.ledger->getLedgerAfter(1, 10);
        const json::object& copy = entries.back();
        EXPECT_EQ(copy.at("action").as_string(), "create") << c.name;
        EXPECT_EQ(metadataOf(copy).at("conflict_for").as_string(), "A.md") << c.name;
        EXPECT_EQ(conflictFile, copy.at("entity_id").as_string()) << c.name;
        EXPECT_EQ(entries.size(), remoteStays ? 2u : 1u) << c.name;
        if (remoteStays) {
            EXPECT_EQ(entries[0].at("device_id").as_string(), "peer-device") << c.name;
            // Here the copy stands for the local text, so its source is this installation and not
            // the peer that sent the entry.
            EXPECT_EQ(metadataOf(copy).at("source_device").as_string(), me) << c.name;
        }
        if (!remoteStays && c.type == "draft") {
            EXPECT_EQ(f.readDraft(copy.at("entity_id").as_string().c_str()), "remote") << c.name;
        }
        // Without a local file there is no text to copy and files has no second name. The ledger
        // row for the copy is still expected in that case, as the count above shows.
        if (remoteStays && c.localFile && c.type == "draft") {
            EXPECT_EQ(f.readDraft(files[1]), "local") << c.name;
        }
    }
}

// Flag mode with a later local edit gives each case the same start: "local" in the draft, "remote"
// in the copy and one open conflict. The decision is then checked in the files, in the conflict
// list and in the ledger.
TEST(ResolveConflict, UserDecisions) {
    struct Case {
        std::string resolution;
        std::optional<std::string> merged;
        std::string draftAfter;
        bool copyKept;
        // The text that the decision's ledger row must carry for other devices; empty means that
        // the row has no content key at all.
        std::optional<std::string> announcedContent;
    };
    // The last two cases, a merge without text and an unknown word, change neither the draft nor
    // the copy, yet they still close the conflict. With "local" the draft stays too, but the copy
    // is removed.
    const Case cases[] = {
        {"remote", std::nullopt, "remote", false, "remote"},
        {"local", std::nullopt, "local", false, std::nullopt},
        {"merged", "merged text", "merged text", false, "merged text"},
        {"merged", std::nullopt, "local", true, std::nullopt},
        {"something else", std::nullopt, "local", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SyncFixture f("flag");
        f.writeDraft("A.md", "local");
        recordLocal(f, "draft", "A.md", "update", kLate, {{"content", "local"}});
        f.run(f.applier->_applyLedgerEntry(
            SyncFixture::entry("draft", "A.md", "update", kEarly, {{"content", "remote"}}),
            f.peer));
        const auto open = f.ledger->getUnresolvedConflicts();
        ASSERT_EQ(open.size(), 1u);
        const auto id = open[0].at("id").as_int64();
        const std::string copy = open[0].at("conflict_file").as_string().c_str();

        f.applier->resolveConflict(id, c.resolution, c.merged);
        EXPECT_EQ(f.readDraft("A.md"), c.draftAfter) << c.resolution;
        EXPECT_EQ(f.readDraft(copy).has_value(), c.copyKept) << c.resolution;
        EXPECT_TRUE(f.ledger->getUnresolvedConflicts().empty()) << c.resolution;
        // The decision must be the newest row for the draft itself, not for the copy. It stores
        // the resolution word exactly as given, even an unknown one, together with the conflict
        // id.
        const auto decision = *f.ledger->getLatestLedgerEntry("draft", "A.md");
        const json::object m = metadataOf(decision);
        EXPECT_EQ(decision.at("action").as_string(), "update");
        EXPECT_EQ(m.at("conflict_resolution").as_string(), c.resolution);
        EXPECT_EQ(m.at("conflict_id").as_int64(), id);
        if (c.announcedContent) {
            EXPECT_EQ(m.at("content").as_string(), *c.announcedContent) << c.resolution;
        } else {
            EXPECT_FALSE(m.contains("content")) << c.resolution;
        }
        // Resolving again changes nothing.
        const auto seq = f.ledger->maxSeq();
        // Asking for "remote" regardless of the first decision would add another ledger row if the
        // closed conflict were handled again.
        f.applier->resolveConflict(id, "remote", std::nullopt);
        EXPECT_EQ(f.ledger->maxSeq(), seq);
    }
}

// Two servers meet the same remote edit, one straight from the device that made it and one
// relayed by a third server: both must make the same last-writer decision. The relay records the
// edit with the time it was made, not the time it passed through.
TEST(ApplyLedgerEntry, ARelayedEditIsJudgedByTheTimeItWasMade) {
    // Lies between the edit's time, 09:00, and the moment the relay handles it. Had the relay
    // stamped its own clock time, the relayed edit would look later than 09:30 and wrongly replace
    // the local text.
    const std::string kMid = "2025-03-01T09:30:00.000Z";
    const json::object made = SyncFixture::entry("draft", "A.md", "update", kEarly,
                                                 {{"content", "remote"}}, "maker-device", 3);
    // This server has no entry for the draft, so it simply takes the edit. The row it stored, not
    // the original entry, is what goes on to viaRelay.
    SyncFixture relay;
    relay.run(relay.applier->_applyLedgerEntry(made, relay.peer));
    const json::object relayed = *relay.ledger->getLatestLedgerEntry("draft", "A.md");
    EXPECT_EQ(relayed.at("timestamp").as_string(), kEarly);
    EXPECT_EQ(relayed.at("device_id").as_string(), "maker-device");

    // Both hold a local edit made after the remote one: the local text stays live on both.
    SyncFixture direct;
    SyncFixture viaRelay;
    for (SyncFixture* f : {&direct, &viaRelay}) {
        f->writeDraft("A.md", "local");
        recordLocal(*f, "draft", "A.md", "update", kMid, {{"content", "local"}});
    }
    direct.run(direct.applier->_applyLedgerEntry(made, direct.peer));
    // The sender is now the relay while the entry still names its maker. The copy must be named
    // after the maker, or the two servers would end up with different file names.
    SyncPeer relayPeer = viaRelay.peer;
    relayPeer.deviceId = relay.ledger->deviceId();
    viaRelay.run(viaRelay.applier->_applyLedgerEntry(relayed, relayPeer));
    const std::string copy = "A.md.conflict.maker-device.2025-03-01T09-00-00.000Z";
    for (SyncFixture* f : {&direct, &viaRelay}) {
        EXPECT_EQ(f->readDraft("A.md"), "local");
        EXPECT_EQ(namesIn(f->drafts()), (std::vector<std::string>{"A.md", copy}));
        EXPECT_EQ(f->readDraft(copy), "remote");
    }
}

// An edit older than the local one never replaces it silently, also when the peer already holds
// the local edit (it was made without it); a later edit of the same device that made the local
// one is new, an earlier one is already carried by it.
TEST(ApplyLedgerEntry, AnOlderEditNeverReplacesANewerOne) {
    struct Case {
        const char* name;
        std::string localOrigin;  // "" = this installation
        std::string remoteTime;
        std::string remoteDevice;
        std::string live;
        // 2 means that a conflict copy lies beside the draft, 1 that the draft is alone.
        std::size_t files;
    };
    // The local edit is of 10:00. An edit of 09:00 from another device becomes a copy; one from
    // the device that made the local edit is dropped without a copy. An edit of 11:00 from that
    // same device replaces the text, also without a copy.
    const Case cases[] = {
        {"older, other device, peer holds the local edit", "", kEarly, "peer-device", "local", 2},
        {"older, same device as the local edit", "maker", kEarly, "maker", "local", 1},
        {"newer, same device as the local edit", "maker", "2025-03-01T11:00:00.000Z", "maker",
         "remote", 1},
    };
    for (const Case& c : cases) {
        SyncFixture f;
        f.writeDraft("A.md", "local");
        const auto seq = recordLocal(f, "draft", "A.md", "update", kLate, {{"content", "local"}});
        // Marks the local edit as already exchanged with the peer, which must not be taken as
        // proof that the peer's edit was built on it.
        f.ledger->markLedgerBatchSyncedTo({seq}, "peer-device");
        if (!c.localOrigin.empty()) {
            SQLite::Database raw((f.dir.path() / "sync_ledger.db").string(),
                                 SQLite::OPEN_READWRITE);
            // The local row is first recorded under this installation's id, so its origin is
            // changed afterwards, before the remote entry is applied.
            SQLite::Statement s(raw, "UPDATE sync_ledger SET device_id = ? WHERE seq = ?");
            s.bind(1, c.localOrigin);
            s.bind(2, seq);
            s.exec();
        }
        f.run(f.applier->_applyLedgerEntry(
            SyncFixture::entry("draft", "A.md", "update", c.remoteTime, {{"content", "remote"}},
                               c.remoteDevice),
            f.peer));
        EXPECT_EQ(f.readDraft("A.md"), c.live) << c.name;
        EXPECT_EQ(namesIn(f.drafts()).size(), c.files) << c.name;
    }
}

TEST(ApplyLedgerEntry, AnEditAndARemovalEndAlikeWhicheverArrivesFirst) {
    struct Case {
        const char* name;
        std::string removalDevice;
        std::string removalChecksum;
        std::string removalTime;
        std::string seenUntil;  // the remover's latest entry of the draft, "" when not said
        bool draftStays;
        // The remover's latest time per origin device; decides over seenUntil when given.
        json::object seen = {};
    };
    // The edit: made on "editor" at kEarly, writing text with checksum "ce".
    const std::string kBefore = "2025-03-01T08:00:00.000Z";
    const Case cases[] = {
        {"removed later by the editing device", "editor", "other", kLate, "", false},
        {"removed later elsewhere, exactly the edited text", "remover", "ce", kLate, "", false},
        {"removed later elsewhere after an entry as late", "remover", "other", kLate, kEarly,
         false},
        {"removed later elsewhere without seeing the edit", "remover", "other", kLate, "", true},
        {"removed later, having seen only older entries", "remover", "other", kLate, kBefore, true},
        {"removed before the edit", "editor", "ce", kBefore, "", true},
        {"removed later, having held the editor's entries up to the edit",
         "remover",
         "other",
         kLate,
         kLate,
         false,
         {{"editor", kEarly}, {"remover", kLate}}},
        // Across a partition: the remover's own latest entry is later than the edit, but it never
        // held the edit (nothing of the editor's, or only older entries of it).
        {"removed later across a cut, nothing of the editor's held",
         "remover",
         "other",
         kLate,
         kLate,
         true,
         {{"remover", kLate}}},
        {"removed later across a cut, only older entries of the editor's held",
         "remover",
         "other",
         kLate,
         kLate,
         true,
         {{"editor", kBefore}, {"remover", kLate}}},
    };
    for (const Case& c : cases) {
        json::object edit = SyncFixture::entry("draft", "A.md", "update", kEarly,
                                               {{"content", "edited"}}, "editor");
        edit["checksum"] = "ce";
        json::object removalMetadata;
        if (!c.seenUntil.empty()) removalMetadata["seen_until"] = c.seenUntil;
        if (!c.seen.empty()) removalMetadata["seen"] = c.seen;
        json::object removal = SyncFixture::entry("draft", "A.md", "delete", c.removalTime,
                                                  removalMetadata, c.removalDevice);
        removal["checksum"] = c.removalChecksum;
        for (const bool editFirst : {true, false}) {
            SyncFixture f;
            f.writeDraft("A.md", "base");
            f.run(f.applier->_applyLedgerEntry(editFirst ? edit : removal, f.peer));
            f.run(f.applier->_applyLedgerEntry(editFirst ? removal : edit, f.peer));
            EXPECT_EQ(f.readDraft("A.md").has_value(), c.draftStays)
                << c.name << (editFirst ? ", edit first" : ", removal first");
            if (c.draftStays) {
                EXPECT_EQ(f.readDraft("A.md"), "edited") << c.name;
            }
        }
    }
}

TEST(ApplyLedgerEntry, AnEditArrivingAfterARemovalMeetsTheEditTheRemovalRemoved) {
    // The removal's server held E (s2's edit at kLate) and removed it, without having seen R.
    // Servers that met R before the removal judged R against E: an older R of another device
    // lost to E and became E's conflict copy, then the removal took the draft. So must this one.
    const std::string t1 = "2025-03-01T09:30:00.000Z";  // before E
    const std::string t4 = "2025-03-01T11:00:00.000Z";  // after E, still unseen by the removal
    const std::string removalTime = "2025-03-01T10:30:00.000Z";
    struct Case {
        const char* name;
        std::string device;
        std::string time;
        bool restored;
        bool copied;
    };
    const Case cases[] = {
        {"older, another device: lost to E, kept as its copy", "s1", t1, false, true},
        {"older, E's own device: carried by E", "s2", t1, false, false},
        {"newer than E: comes back", "s1", t4, true, false},
    };
    for (const Case& c : cases) {
        for (const bool pushed : {false, true}) {
            SyncFixture f;
            f.writeDraft("A.md", "E text");
            f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "E text"}},
                                      std::string("ce"), std::nullopt, std::string("s2"), kLate);
            json::object removal = SyncFixture::entry(
                "draft", "A.md", "delete", removalTime,
                {{"seen_until", kLate}, {"seen", json::object{{"s2", kLate}}}}, "s2");
            removal["checksum"] = "ce";  // the text it removed: E's
            f.run(f.applier->_applyLedgerEntry(removal, f.peer));
            ASSERT_FALSE(f.readDraft("A.md")) << c.name;
            json::object edit = SyncFixture::entry("draft", "A.md", "update", c.time,
                                                   {{"content", "R text"}}, c.device);
            edit["checksum"] = "cr";
            if (pushed) {
                f.applier->applyPushedEntry(edit, c.device);
            } else {
                f.run(f.applier->_applyLedgerEntry(edit, f.peer));
            }
            const std::string how = pushed ? ", pushed" : ", pulled";
            EXPECT_EQ(f.readDraft("A.md").has_value(), c.restored) << c.name << how;
            const auto copy =
                f.readDraft(RemoteApplier::conflictCopyName("A.md", c.device, c.time));
            EXPECT_EQ(copy.has_value(), c.copied) << c.name << how;
            if (c.copied) {
                EXPECT_EQ(*copy, "R text") << c.name << how;
            }
        }
    }
}

TEST(ApplyLedgerEntry, ARemoteWinCopiesTheEntrySetAsideAndKeepsAnUnrecordedTextApart) {
    // The local entry (this device, kEarly) carries "recorded"; the draft has moved on to an edit
    // not recorded yet. A later remote edit wins: the copy named after the local entry holds
    // that entry's text, as it does on every other server, and the unrecorded text is a copy of
    // its own.
    SyncFixture f;
    f.ledger->recordSyncEntry("update", "A.md", "draft", {{"content", "recorded"}},
                              std::string("cl"), std::nullopt, f.ledger->deviceId(), kEarly);
    f.writeDraft("A.md", "not recorded yet");
    f.run(f.applier->_applyLedgerEntry(
        SyncFixture::entry("draft", "A.md", "update", kLate, {{"content", "remote"}}), f.peer));
    EXPECT_EQ(f.readDraft("A.md"), "remote");
    EXPECT_EQ(f.readDraft(RemoteApplier::conflictCopyName("A.md", f.ledger->deviceId(), kEarly)),
              "recorded");
    std::vector<std::string> texts;
    for (const auto& name : zephra::test::namesIn(f.drafts())) {
        if (name.rfind("A.md.conflict.", 0) == 0) texts.push_back(*f.readDraft(name));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"not recorded yet", "recorded"}));
}
