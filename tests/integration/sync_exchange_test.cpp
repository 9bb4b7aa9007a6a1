// Real servers syncing over loopback with the ledger exchange: drafts made through the routes
// travel when sync.record_local_edits is on (and only then), edits go both ways, deletions reach
// the trash, ledgers stop growing once nobody edits, concurrent edits end as conflicts by the
// configured mode, and mass deletions are held for a person.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sync_cluster.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// The server chooses the file name, so tests take it from the reply and use it as the draft's
// identity on every server.
std::string newDraft(const ServerProcess& server, const std::string& title) {
    const json::object reply = postJson(server, "/api/drafts/new", json::object{{"title", title}});
    return std::string(reply.at("filename").as_string());
}

// Saving also creates a draft that does not exist yet; LedgersStopGrowingOnceNobodyEdits relies on
// that. postJson expects status 200, so a refused save fails the test.
void saveDraft(const ServerProcess& server, const std::string& name, const std::string& text) {
    postJson(server, "/api/drafts/save", json::object{{"filename", name}, {"content", text}});
}

// Compares the whole text, and a missing draft simply counts as false, so this can be polled by
// waitFor while an exchange is still running.
bool hasDraft(const ServerProcess& server, const std::string& name, const std::string& text) {
    const auto drafts = draftsOf(server);
    const auto it = drafts.find(name);
    return it != drafts.end() && it->second == text;
}

// The highest ledger sequence number, 0 while nothing has been recorded. Two equal readings some
// time apart mean that no entry was added in between.
std::int64_t maxSeqOf(const ServerProcess& server) {
    return answerObject(server.get("/api/sync/status")).at("max_seq").as_int64();
}

// Copies of `name` beside it: "{name}.conflict.{device}.{time}".
std::vector<std::string> conflictCopies(const ServerProcess& server, const std::string& name) {
    std::vector<std::string> copies;
    for (const auto& [file, text] : draftsOf(server)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The copies are ordinary files in DRAFTS, which is why draftsOf and sameDrafts see
        // them too.
        if (file.rfind(name + ".conflict.", 0) == 0) copies.push_back(file);
    }
    return copies;
}

}  // namespace

TEST(SyncExchange, RouteEditsTravelBothWaysAndDeletionsReachTheTrash) {
    SyncCluster c(2, syncConfig(true));
    const std::string name = newDraft(c[0], "Solar kettle");
    // Read back instead of assumed, because the server writes the first text of a new draft
    // itself.
    const std::string created = draftsOf(c[0]).at(name);
    ASSERT_TRUE(waitFor([&] { return hasDraft(c[1], name, created); })) << c[1].console();

    // B edits only after the creation has arrived, so its edit follows A's instead of competing
    // with it.
    saveDraft(c[1], name, "# Solar kettle\n\nEdited on B\n");
    ASSERT_TRUE(waitFor([&] { return hasDraft(c[0], name, "# Solar kettle\n\nEdited on B\n"); }))
        << c[0].console();

    postJson(c[0], "/api/drafts/score", json::object{{"filename", name}, {"ease", 7}});
    // Read from A once the route has answered, so whatever scoring wrote into the file is what B
    // must receive.
    const std::string scored = draftsOf(c[0]).at(name);
    ASSERT_TRUE(waitFor([&] { return hasDraft(c[1], name, scored); }));

    postJson(c[0], "/api/drafts/delete", json::object{{"filename", name}});
    ASSERT_TRUE(waitFor([&] { return draftsOf(c[1]).count(name) == 0; })) << c.differences();
    EXPECT_TRUE(std::filesystem::exists(c[1].appDir() / "_TRASH" / name));
    // Every step waited for the one before it to arrive, so no two edits were concurrent; a copy
    // here would mean that an ordinary sequence was taken for a conflict.
    EXPECT_TRUE(conflictCopies(c[1], name).empty());
}

TEST(SyncExchange, LedgersStopGrowingOnceNobodyEdits) {
    SyncCluster c(3, syncConfig(true));
    const std::string a = newDraft(c[0], "Idea from A");
    const std::string b = newDraft(c[1], "Idea from B");
    // The third draft starts on C, so each server contributes one creation and the wait below
    // expects three files everywhere.
    saveDraft(c[2], a + ".notes.md", "notes on C\n");
    ASSERT_TRUE(waitFor([&] { return c.sameDrafts() && draftsOf(c[0]).size() == 3; }));
    // Several more cycles on every server: no entry comes back as a new one.
    std::this_thread::sleep_for(3s);
    const std::vector<std::int64_t> before = {maxSeqOf(c[0]), maxSeqOf(c[1]), maxSeqOf(c[2])};
    // With an exchange every second, this leaves room for several cycles in which an entry sent
    // back to its origin would raise a number.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(before, (std::vector<std::int64_t>{maxSeqOf(c[0]), maxSeqOf(c[1]), maxSeqOf(c[2])}));
    // Each server holds each of the three creations exactly once.
    for (std::size_t i = 0; i < 3; ++i) {
        // A multiset keeps repeats: a creation recorded twice would give four elements and fail,
        // where a set would hide it.
        std::multiset<std::string> created;
        for (const auto& e : ledgerOf(c[i])) {
            if (e.at("action").as_string() == "create") {
                created.insert(std::string(e.at("entity_id").as_string()));
            }
        }
        EXPECT_EQ(created, (std::multiset<std::string>{a, b, a + ".notes.md"})) << "server " << i;
    }
}

TEST(SyncExchange, WithoutRecordingLocalEditsRouteDraftsStayLocal) {
    SyncCluster c(2, syncConfig(false));
    const std::string name = newDraft(c[0], "Stays here");
    // An absence cannot be waited for, so the test lets several one-second cycles pass and then
    // looks.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(maxSeqOf(c[0]), 0);
    EXPECT_EQ(draftsOf(c[1]).count(name), 0u);
    const json::object status = answerObject(c[0].get("/api/sync/status"));
    // The exchange itself ran and reached the peer, so the draft stayed behind because nothing was
    // recorded, not because the link was down.
    EXPECT_EQ(status.at("status").as_string(), "idle");
    EXPECT_EQ(status.at("message").as_string(), "Synced with 1 peer(s)");
    EXPECT_TRUE(status.at("is_online").as_bool());
    // Pairing handed over the peer's token; the status report must not repeat it.
    EXPECT_FALSE(status.at("peers").as_array().at(0).as_object().contains("token"));
}

// Both servers edit the same draft while they cannot reach each other.
struct ConcurrentEdit {
    std::string name;
    std::string textA = "# Shared\n\nA's version\n";
    std::string textB = "# Shared\n\nB's version, written later\n";

    // Leaves two competing edits behind and the servers just paired again. The exchange has not
    // necessarily run when this returns, so callers must wait for its result.
    explicit ConcurrentEdit(SyncCluster& c) {
        name = newDraft(c[0], "Shared");
        const std::string created = draftsOf(c[0]).at(name);
        // Both sides need the same starting text; otherwise B would be saving a draft it had not
        // yet received.
        EXPECT_TRUE(waitFor([&] { return hasDraft(c[1], name, created); }));
        // Without the cut, A's edit could reach B before B saves, and the two would no longer be
        // concurrent.
        c.cutAll();
        std::this_thread::sleep_for(2500ms);  // cycles in flight end
        saveDraft(c[0], name, textA);
        // The pause gives B the later timestamp, which last-writer-wins and the conflict row's
        // time order both depend on.
        std::this_thread::sleep_for(50ms);
        saveDraft(c[1], name, textB);
        c.pairAll();
    }
};

TEST(SyncExchange, ConcurrentEditsInLastWriterWinsModeKeepExactlyOneCopy) {
    SyncCluster c(2, syncConfig(true, "lww"));
    ConcurrentEdit edit(c);
    // Equal folders alone would not show who won, so the wait also asks for B's text in the draft
    // and for one copy.
    ASSERT_TRUE(waitFor([&] {
        return c.sameDrafts() && hasDraft(c[0], edit.name, edit.textB) &&
               conflictCopies(c[0], edit.name).size() == 1;
    })) << c[0].console()
        << c[1].console();
    // Further cycles run here, because a second copy could still turn up after the first state
    // that looks right.
    std::this_thread::sleep_for(3s);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto copies = conflictCopies(c[i], edit.name);
        ASSERT_EQ(copies.size(), 1u) << "server " << i;
        EXPECT_EQ(draftsOf(c[i]).at(copies[0]), edit.textA);
        EXPECT_EQ(draftsOf(c[i]).at(edit.name), edit.textB);
    }
}

TEST(SyncExchange, ConcurrentEditsInFlagModeAreListedAndBothTextsKept) {
    SyncCluster c(2, syncConfig(true, "flag"));
    ConcurrentEdit edit(c);
    // Either server may be the one that notices the conflict, so the test asks both and then works
    // with the one that lists it.
    auto listed = [&](const ServerProcess& s) {
        return !answerObject(s.get("/api/sync/conflicts")).at("conflicts").as_array().empty();
    };
    ASSERT_TRUE(waitFor([&] { return listed(c[0]) || listed(c[1]); }));
    ASSERT_TRUE(waitFor([&] { return c.sameDrafts(); }));
    for (std::size_t i = 0; i < 2; ++i) {
        // Texts are collected without regard to file names, since only the survival of both
        // versions matters here.
        std::set<std::string> texts;
        for (const auto& [file, text] : draftsOf(c[i])) texts.insert(text);
        EXPECT_TRUE(texts.count(edit.textA) && texts.count(edit.textB)) << "server " << i;
    }
    // Resolving keeps the chosen text and drops the copy.
    const ServerProcess& holder = listed(c[0]) ? c[0] : c[1];
    const json::object conflict =
        answerObject(holder.get("/api/sync/conflicts")).at("conflicts").as_array()[0].as_object();
    // The id is sent to the server whose list it came from.
    const json::object reply =
        postJson(holder, "/api/sync/conflicts/resolve",
                 json::object{{"conflict_id", conflict.at("id")}, {"resolution", "remote"}});
    EXPECT_EQ(reply.at("status").as_string(), "resolved");
    EXPECT_TRUE(answerObject(holder.get("/api/sync/conflicts")).at("conflicts").as_array().empty());
    EXPECT_TRUE(conflictCopies(holder, edit.name).empty());
}

TEST(SyncExchange, MassDeletionsAreHeldForAPerson) {
    SyncCluster c(2, syncConfig(true));
    std::vector<std::string> names;
    // Twelve drafts, of which eight are deleted below, so the deletions cover two thirds of what B
    // holds.
    for (int i = 0; i < 12; ++i) names.push_back(newDraft(c[0], "Batch idea " + std::to_string(i)));
    ASSERT_TRUE(waitFor([&] { return draftsOf(c[1]).size() == 12; }));
    // Cutting the link first makes the eight deletions arrive together; sent while connected, they
    // could trickle in over several cycles.
    c.cutAll();
    std::this_thread::sleep_for(2500ms);
    for (int i = 0; i < 8; ++i) {
        postJson(c[0], "/api/drafts/delete", json::object{{"filename", names[i]}});
    }
    c.pairAll();
    ASSERT_TRUE(waitFor([&] {
        return answerObject(c[1].get("/api/sync/status")).at("held_deletions").as_int64() == 8;
    })) << c[1].console();
    // All eight are held, not just those beyond some limit: B still has its full twelve drafts.
    EXPECT_EQ(draftsOf(c[1]).size(), 12u);
    // The next cycle's message says so too.
    json::object status;
    EXPECT_TRUE(waitFor([&] {
        status = answerObject(c[1].get("/api/sync/status"));
        return std::string(status.at("message").as_string()).find("8 deletion(s) held") !=
               std::string::npos;
    })) << status.at("message");
    // Each held deletion is also listed as an unresolved conflict, which is what gives a person
    // something to resolve.
    EXPECT_EQ(status.at("unresolved_conflicts").as_int64(), 8);

    // "remote" carries one deletion out; "local" keeps another draft.
    json::array conflicts = status.at("conflicts").as_array();
    // Copies, taken from the last polled status, so they stay usable after the list on the server
    // changes.
    const json::object first = conflicts[0].as_object();
    const json::object second = conflicts[1].as_object();
    postJson(c[1], "/api/sync/conflicts/resolve",
             json::object{{"conflict_id", first.at("id")}, {"resolution", "remote"}});
    postJson(c[1], "/api/sync/conflicts/resolve",
             json::object{{"conflict_id", second.at("id")}, {"resolution", "local"}});
    const std::string trashed(first.at("entity_id").as_string());
    const std::string kept(second.at("entity_id").as_string());
    // Checked without waiting: the resolve route has moved the draft by the time it answers.
    EXPECT_EQ(draftsOf(c[1]).count(trashed), 0u);
    EXPECT_TRUE(std::filesystem::exists(c[1].appDir() / "_TRASH" / trashed));
    EXPECT_EQ(draftsOf(c[1]).count(kept), 1u);
    // Both answers settle a row, whichever way they went: 8 held minus 2 resolved leaves 6.
    EXPECT_EQ(answerObject(c[1].get("/api/sync/status")).at("held_deletions").as_int64(), 6);
}

TEST(SyncExchange, APeerKilledMidExchangeGetsEverythingOnceAfterRestart) {
    SyncCluster c(2, syncConfig(true));
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) names.push_back(newDraft(c[0], "Bulk " + std::to_string(i)));
    // Killed as soon as the first drafts land.
    ASSERT_TRUE(waitFor([&] { return !draftsOf(c[1]).empty(); }, 60s));
    // Port and folder are copied out now because the object that knows them is replaced below. The
    // port must stay the same, since A has it registered for this peer and nobody pairs the
    // servers again.
    const std::uint16_t port = c[1].port();
    const std::filesystem::path appDir = c[1].appDir();
    c[1].kill();
    TempDir keep;  // the old process object owns its folder: copy it out first
    // Copied only after the kill, so that process no longer changes the files. The ledger and the
    // drafts go along exactly as the kill left them.
    std::filesystem::copy(appDir, keep.path() / "app", std::filesystem::copy_options::recursive);
    ServerProcess::Options options;
    options.port = port;
    // The new process starts before the assignment destroys the old object, so it needs both a
    // folder of its own and a port the kill has freed.
    c.servers[1] = std::make_unique<ServerProcess>(keep.path() / "app", options);

    ASSERT_TRUE(waitFor([&] { return draftsOf(c[1]).size() == 120; }, 60s)) << c[1].console();
    EXPECT_EQ(draftsOf(c[0]), draftsOf(c[1]));
    // A multiset again, so an entry taken in before the kill and once more after the restart shows
    // up as a duplicate.
    std::multiset<std::string> created;
    for (const auto& e : ledgerOf(c[1])) {
        if (e.at("action").as_string() == "create") {
            created.insert(std::string(e.at("entity_id").as_string()));
        }
    }
    EXPECT_EQ(created, std::multiset<std::string>(names.begin(), names.end()));
}

// A server that holds many more entries than one page (500) for its peer: the exchange goes on
// page after page in the same cycle, so the peer has everything when that one cycle ends, pulled
// (the entries are on the other server) or pushed (they are on the syncing server itself). Only
// the syncing server knows the other as a peer, and its first exchange comes 2 s after pairing.
TEST(SyncExchange, ABacklogOfManyPagesTravelsInOneCycle) {
    constexpr int kEntries = 1100;  // three pages: one page per cycle would leave 600 behind
    for (const bool pull : {true, false}) {
        SCOPED_TRACE(pull ? "pulled" : "pushed");
        ServerProcess::Options quiet;
        // This server is never given a peer, so every exchange is started by the other one and the
        // direction of travel is certain.
        quiet.configJson = syncConfig(true);
        ServerProcess other(quiet);
        ServerProcess::Options slow;
        slow.configJson = R"({"mode": "hybrid", "sync_interval": 2, "auto_transcribe": false})";
        ServerProcess syncing(slow);
        // The backlog sits on the far side when it is to be pulled and on the syncing server
        // itself when it is to be pushed.
        ServerProcess& holder = pull ? other : syncing;
        json::array entries;
        for (int i = 0; i < kEntries; ++i) {
            const std::string text = "# Backlog " + std::to_string(i) + "\n";
            entries.push_back(json::object{{"action", "create"},
                                           {"entity_type", "draft"},
                                           {"entity_id", "BACKLOG_" + std::to_string(i) + ".md"},
                                           {"timestamp", "2026-01-01T00:00:00.000Z"},
                                           {"checksum", "c-" + std::to_string(i)},
                                           {"metadata", toJson(json::object{{"content", text}})}});
        }
        // Pushing in the name of a third device fills the holder's ledger and drafts in one
        // request, and works on the syncing server although its configuration does not turn on
        // recording of local edits.
        postJson(holder, "/api/sync/push",
                 json::object{{"device_id", "far-device"}, {"entries", std::move(entries)}});
        ASSERT_EQ(draftsOf(holder).size(), static_cast<std::size_t>(kEntries));

        // Pairing comes last, so the whole backlog is already waiting when the first cycle begins.
        pairWith(syncing, other);
        // The message marks the end of a cycle, and the checks after it do not wait any further:
        // with 500 entries moved per cycle, 600 would still be missing here.
        ASSERT_TRUE(waitFor([&] {
            return answerObject(syncing.get("/api/sync/status")).at("message").as_string() ==
                   "Synced with 1 peer(s)";
        }));
        // Exactly 1100 on both sides also means that no entry was recorded twice or sent back as a
        // new one.
        EXPECT_EQ(maxSeqOf(other), kEntries);
        EXPECT_EQ(maxSeqOf(syncing), kEntries);
        // Compared inside EXPECT_TRUE, so a failure does not print two maps of 1100 drafts.
        EXPECT_TRUE(draftsOf(other) == draftsOf(syncing));
    }
}

TEST(SyncExchange, AConflictRowSaysWhichDeviceAndTimeEachTextComesFrom) {
    SyncCluster c(2, syncConfig(true, "flag"));
    ConcurrentEdit edit(c);
    auto rows = [&](const ServerProcess& s) {
        return answerObject(s.get("/api/sync/conflicts")).at("conflicts").as_array();
    };
    ASSERT_TRUE(waitFor([&] { return !rows(c[0]).empty() || !rows(c[1]).empty(); }));
    ASSERT_TRUE(waitFor([&] { return c.sameDrafts(); }));
    const bool onA = !rows(c[0]).empty();
    const ServerProcess& holder = onA ? c[0] : c[1];
    const json::object row = rows(holder)[0].as_object();
    // The later edit (B's) sits in the draft on every server: "local" keeps B's text, "remote"
    // takes A's, whichever server lists the conflict.
    EXPECT_EQ(draftsOf(holder).at(edit.name), edit.textB);
    // Both references point into row, which is a copy of its own and so outlives the answer it was
    // read from.
    const json::object& kept = row.at("local_text").as_object();
    const json::object& brought = row.at("remote_text").as_object();
    EXPECT_EQ(kept.at("device_id"), json::value(deviceIdOf(c[1]))) << row;
    EXPECT_EQ(brought.at("device_id"), json::value(deviceIdOf(c[0]))) << row;
    // A server knows itself by its own device name but knows a peer by the label given at pairing,
    // "peer-" and the port. Comparing addresses works because c[i] returns the very object that
    // holder refers to.
    const auto nameOf = [&](const ServerProcess& s) {
        return &s == &holder ? answerObject(s.get("/api/sync/status")).at("device_name")
                             : json::value("peer-" + std::to_string(s.port()));
    };
    EXPECT_EQ(kept.at("device_name"), nameOf(c[1])) << row;
    EXPECT_EQ(brought.at("device_name"), nameOf(c[0])) << row;
    // The timestamps are compared as text, which follows time order as long as they share one
    // fixed-width form such as 2026-01-01T00:00:00.000Z.
    EXPECT_LT(brought.at("timestamp").as_string(), kept.at("timestamp").as_string()) << row;
    EXPECT_EQ(draftsOf(holder).at(std::string(row.at("conflict_file").as_string())), edit.textA);
    // The status report lists the same rows.
    EXPECT_EQ(answerObject(holder.get("/api/sync/status")).at("conflicts").as_array()[0], row);
}
