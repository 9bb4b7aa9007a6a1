// The offline stores in the sync cycle, between real servers on loopback: offline draft edits on
// one server reach the others through the ledger exchange (written into the ledger once), and
// queued captures move into the change log and travel with the changes exchange.
#include <gtest/gtest.h>

#include "integration/sync_cluster.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// An entry counts only when both entity and action match exactly, so a create and an update of one
// draft are counted apart. That lets the tests tell "recorded once" from "recorded again".
std::size_t entriesFor(const ServerProcess& server, const std::string& entity,
                       const std::string& action) {
    std::size_t n = 0;
    for (const auto& e : ledgerOf(server)) {
        const auto& o = e.as_object();
        if (o.at("entity_id") == json::value(entity) && o.at("action") == json::value(action)) ++n;
    }
    return n;
}

}  // namespace

TEST(SyncOfflineFlow, OfflineDraftEditsReachEveryPeerAndEnterTheLedgerOnce) {
    // Folder recording is off, so a file appearing in DRAFTS adds no entry by itself and the
    // counts at the end reflect the offline store alone.
    SyncCluster c(3, syncConfig(false));
    json::object reply = postJson(
        c[0], "/api/sync/drafts/offline",
        json::object{{"entity_id", "trip.md"}, {"content", "# Trip\n"}, {"action", "create"}});
    EXPECT_EQ(reply.at("pending_drafts"), json::value(1));
    for (int i : {1, 2}) {
        // The index operator yields an empty string while the draft has not arrived, so the wait
        // goes on polling; at() would throw on the first try.
        EXPECT_TRUE(waitFor([&] { return draftsOf(c[i])["trip.md"] == "# Trip\n"; }))
            << "server " << i << "\n"
            << c[i].console();
    }
    // Peers holding the draft does not yet prove that the store was emptied, so this is polled
    // separately. It also has to come before the console check, which looks only once.
    EXPECT_TRUE(waitFor([&] {
        return answerObject(c[0].get("/api/sync/status")).at("offline_drafts") == json::value(0);
    }));
    EXPECT_NE(c[0].console().find("[SYNC] Flushed 1 offline draft(s) to sync ledger"),
              std::string::npos);

    // No action is sent, which makes this an update; the count of one "update" for trip.md at the
    // end depends on it.
    postJson(c[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "trip.md"}, {"content", "# Trip, day two\n"}});
    // Posted straight after the other edit, so both may leave in one flush or in two; the wait
    // below accepts either.
    postJson(c[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "old.md"}, {"content", "# Old\n"}, {"action", "create"}});
    for (int i : {1, 2}) {
        EXPECT_TRUE(waitFor([&] {
            auto d = draftsOf(c[i]);
            return d["trip.md"] == "# Trip, day two\n" && d["old.md"] == "# Old\n";
        })) << "server "
            << i;
    }
    // A delete carries no content. Peers must move their copy to _TRASH rather than erase it, so
    // the wait asks for both the missing draft and the file in the trash.
    postJson(c[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "old.md"}, {"action", "delete"}});
    for (int i : {1, 2}) {
        EXPECT_TRUE(waitFor([&] {
            return draftsOf(c[i]).count("old.md") == 0 &&
                   std::filesystem::exists(c[i].appDir() / "_TRASH" / "old.md");
        })) << "server "
            << i;
    }
    // A few more cycles: each edit stays one entry of A's ledger.
    std::this_thread::sleep_for(2500ms);
    // A flush that did not mark its rows as done would write them again in each later cycle, and
    // these counts would rise above one.
    EXPECT_EQ(entriesFor(c[0], "trip.md", "create"), 1u);
    EXPECT_EQ(entriesFor(c[0], "trip.md", "update"), 1u);
    EXPECT_EQ(entriesFor(c[0], "old.md", "delete"), 1u);
}

// With folder recording on, one deletion can be noticed twice: by the flush of the offline store
// and by the folder check that finds the file missing. Together they must yield one entry.
TEST(SyncOfflineFlow, AnOfflineDeleteIsOneEntryAlsoWhenLocalEditsAreRecorded) {
    SyncCluster c(2, syncConfig(true));
    postJson(c[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "gone.md"}, {"content", "# Gone\n"}, {"action", "create"}});
    // The peer has to hold the draft before the delete is sent, or "the draft is absent there"
    // would be true without any deletion having travelled.
    ASSERT_TRUE(waitFor([&] { return draftsOf(c[1]).count("gone.md") == 1; }));
    postJson(c[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "gone.md"}, {"action", "delete"}});
    ASSERT_TRUE(waitFor([&] {
        return answerObject(c[0].get("/api/sync/status")).at("offline_drafts") == json::value(0) &&
               draftsOf(c[1]).count("gone.md") == 0;
    }));
    // A's ledger shows whether the folder check doubled the flush; B's shows whether applying the
    // deletion was recorded as a deletion of its own.
    EXPECT_EQ(entriesFor(c[0], "gone.md", "delete"), 1u);
    EXPECT_EQ(entriesFor(c[1], "gone.md", "delete"), 1u);
}

TEST(SyncOfflineFlow, CapturesMoveIntoTheChangeLogAndTravelWithTheChangesExchange) {
    // This mode sends the change log instead of ledger entries, so syncConfig is not used here.
    const std::string config =
        R"({"mode": "changes", "sync_interval": 1, "auto_transcribe": false})";
    SyncCluster c(2, config);
    json::object reply = postJson(c[0], "/api/sync/capture",
                                  json::object{{"entity_type", "draft"},
                                               {"entity_id", "captured.md"},
                                               {"metadata", json::object{{"content", "# Cap\n"}}}});
    EXPECT_EQ(reply.at("queue_size"), json::value(1));
    // An empty queue means the capture has left the offline store; the console line below then
    // says where it went.
    EXPECT_TRUE(waitFor(
        [&] { return answerObject(c[0].get("/api/sync/queue")).at("count") == json::value(0); }));
    EXPECT_NE(c[0].console().find("[OK] Flushed 1 offline capture(s) to sync ledger"),
              std::string::npos);
    EXPECT_TRUE(waitFor([&] { return draftsOf(c[1])["captured.md"] == "# Cap\n"; }))
        << c[1].console();
    // Several cycles later each server holds the one change: B's record of it comes back to A
    // stamped later, but A's draft already holds that text, so it is not recorded again (and
    // the two servers do not trade it every cycle).
    std::this_thread::sleep_for(3500ms);
    for (int i : {0, 1}) {
        const json::array changes =
            answerObject(c[i].get("/api/sync/changes")).at("changes").as_array();
        // Asserted rather than expected, because the checks below index the first element. The
        // serialized list in the message shows which change was recorded twice.
        ASSERT_EQ(changes.size(), 1u) << "server " << i << ": " << json::serialize(changes);
        EXPECT_EQ(changes[0].at("entity_id"), json::value("captured.md"));
        // The capture named no action, so "create" is what the server fills in.
        EXPECT_EQ(changes[0].at("action"), json::value("create"));
    }
}

TEST(SyncOfflineFlow, WithoutPeersQueuedWorkShowsInTheStatus) {
    ServerProcess::Options options;
    options.configJson = syncConfig(false);
    ServerProcess server(options);
    postJson(server, "/api/sync/capture",
             json::object{{"entity_type", "link"}, {"entity_id", "u1"}});
    postJson(server, "/api/sync/drafts/offline",
             json::object{{"entity_id", "n.md"}, {"content", "x"}});
    // Declared outside the wait so that the answer which ended it is the one examined below, with
    // no second request that might see another state.
    json::object status;
    EXPECT_TRUE(waitFor([&] {
        status = answerObject(server.get("/api/sync/status"));
        return status.at("status") == json::value("offline");
    }));
    // One link capture and one draft edit sit in separate stores, so each is counted as 1 and
    // neither is flushed while there is no peer.
    EXPECT_EQ(status.at("message"), json::value("No peers — 1 capture(s), 1 draft(s) queued"));
    EXPECT_EQ(status.at("offline_queue"), json::value(1));
    EXPECT_EQ(status.at("offline_drafts"), json::value(1));
}

TEST(SyncOfflineFlow, AnOfflineDeletionMadeAfterSeeingTheDraftRemovesItEverywhere) {
    SyncCluster c(3, syncConfig(true));
    const json::object made =
        postJson(c[0], "/api/drafts/new", json::object{{"title", "Rain barrel"}});
    const std::string name(made.at("filename").as_string());
    for (int i : {1, 2}) {
        // B must have received A's entry before deleting, since the test is about a deletion made
        // with knowledge of the draft.
        ASSERT_TRUE(waitFor([&] { return draftsOf(c[i]).count(name) == 1; })) << c[i].console();
    }
    // Read before the delete, because afterwards the text is only in the trash, where it is
    // compared on the other servers.
    const std::string text = draftsOf(c[1]).at(name);
    postJson(c[1], "/api/sync/drafts/offline",
             json::object{{"entity_id", name}, {"action", "delete"}});
    for (int i : {0, 2}) {
        EXPECT_TRUE(waitFor([&] {
            return draftsOf(c[i]).count(name) == 0 &&
                   std::filesystem::exists(c[i].appDir() / "_TRASH" / name);
        })) << "server "
            << i << "\n"
            << c[i].console();
        EXPECT_EQ(readFile(c[i].appDir() / "_TRASH" / name), text);
        // A conflict line here would mean the deletion was taken as concurrent with A's edit,
        // although B had already seen that edit.
        EXPECT_EQ(c[i].console().find("Edit-vs-delete conflict on " + name), std::string::npos)
            << c[i].console();
    }
    // The deletion says what B had seen: the entry of A's draft and the text it removed.
    for (const auto& e : ledgerOf(c[1])) {
        if (e.at("entity_id") != json::value(name) || e.at("action") != json::value("delete")) {
            continue;
        }
        // The ledger keeps metadata as JSON text inside a string, so it needs a parse of its own.
        const json::value metadata = parseJson(e.at("metadata").as_string());
        EXPECT_TRUE(metadata.as_object().contains("seen_until")) << e;
        // The underscore member must not stay in the stored metadata; the checksum is expected in
        // the entry's own field instead.
        EXPECT_FALSE(metadata.as_object().contains("_removed_checksum")) << e;
        EXPECT_TRUE(e.at("checksum").is_string()) << e;
    }
}
