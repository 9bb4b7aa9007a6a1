// What one real server does with received sync input that used to be lost or to jam a peer:
// pushed edits without a time, an edit and a removal of one draft in one push, captures whose
// content is not text, and change records that name files outside their folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "sync/sync_ledger.h"
#include "sync_cluster.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// The entry has no "timestamp" member, so the server must supply one. The metadata goes out as
// JSON text inside a string, not as a nested object; the capture tests further down send real
// objects instead.
json::object timelessEdit(const std::string& id, const std::string& content) {
    return {{"action", "update"},
            {"entity_type", "draft"},
            {"entity_id", id},
            {"metadata", toJson(json::object{{"content", content}})}};
}

// The fixed device_id is needed because a push without one is answered with 400 and its entries
// are not looked at.
json::object push(const json::array& entries) {
    return {{"device_id", "phone"}, {"entries", entries}};
}

// Comparing this number before and after a request shows whether the request added a ledger entry,
// which the push reply alone does not tell.
std::int64_t maxSeqOf(const ServerProcess& server) {
    return answerObject(server.get("/api/sync/status")).at("max_seq").as_int64();
}

}  // namespace

TEST(SyncReceivedInput, PushedEditsWithoutATimeAreEachAppliedAndARetryIsRecordedOnce) {
    ServerProcess server;
    struct Step {
        std::string text;
        bool newEntry;
    };
    // Each push is its own request; a repeat of the request just made is the same edit again.
    const Step steps[] = {{"first", true}, {"second", true}, {"second", false}, {"first", true}};
    // The four pushes raise max_seq by 1, 1, 0 and 1. The last one repeats the text of the first
    // but not of the push just before it, so it counts as a new edit; a duplicate check over the
    // whole ledger by content alone would fail here.
    for (const Step& s : steps) {
        const std::int64_t before = maxSeqOf(server);
        const json::object reply =
            postJson(server, "/api/sync/push", push({timelessEdit("note.md", s.text)}));
        // A retry is answered with applied 1 as well, so a sender that missed the first reply sees
        // success. That is why max_seq is compared separately.
        EXPECT_EQ(reply, (json::object{{"applied", 1}, {"total", 1}})) << s.text;
        // After the fourth step the draft must read "first" again, so a recorded entry must also
        // have been written.
        EXPECT_EQ(draftsOf(server).at("note.md"), s.text);
        EXPECT_EQ(maxSeqOf(server), before + (s.newEntry ? 1 : 0)) << s.text;
    }
    // Every entry got this server's time when it arrived.
    for (const auto& e : ledgerOf(server)) {
        // The pushed entries had no time, so a text found here can only come from the server.
        EXPECT_FALSE(e.at("timestamp").as_string().empty());
    }
}

TEST(SyncReceivedInput, AnEditThenARemovalInOnePushLeavesTheEditedTextInTheTrash) {
    ServerProcess server;
    postJson(server, "/api/sync/push", push({timelessEdit("plan.md", "draft one")}));
    json::object edit = timelessEdit("plan.md", "edited before removal");
    // The explicit times are one second apart and follow the array order, so both orders put the
    // edit before the removal.
    edit["timestamp"] = "2030-01-01T00:00:01.000Z";
    const json::object removal{{"action", "delete"},
                               {"entity_type", "draft"},
                               {"entity_id", "plan.md"},
                               {"timestamp", "2030-01-01T00:00:02.000Z"}};
    const json::object reply = postJson(server, "/api/sync/push", push({edit, removal}));
    EXPECT_EQ(reply, (json::object{{"applied", 2}, {"total", 2}}));
    EXPECT_EQ(draftsOf(server).count("plan.md"), 0u);
    // The trash holds the text the draft had when it was removed. "draft one" here would mean that
    // the edit of the same push was skipped or came too late.
    EXPECT_EQ(readFile(server.appDir() / "_TRASH" / "plan.md"), "edited before removal");
}

TEST(SyncReceivedInput, CapturesAreRefusedBeforeQueueingOrQueuedOnceAndAnswered) {
    ServerProcess server;
    // Content that is not text is queued without writing a draft: the answer is the queue size.
    HttpAnswer answer = server.post(
        "/api/sync/capture",
        toJson(json::object{
            {"entity_type", "draft"}, {"entity_id", "n.md"}, {"metadata", {{"content", 42}}}}));
    // The metadata is an object, so it passes the check that refuses the number 7 below; only its
    // content member is not text.
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.json(), (json::value{{"status", "queued"}, {"queue_size", 1}}));
    EXPECT_FALSE(std::filesystem::exists(server.appDir() / "DRAFTS" / "n.md"));
    // Metadata that is not an object, a name leaving the folder: refused, nothing queued.
    answer = server.post(
        "/api/sync/capture",
        toJson(json::object{{"entity_type", "draft"}, {"entity_id", "m.md"}, {"metadata", 7}}));
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.json().at("error"), json::value("'metadata' must be an object"));
    answer = server.post(
        "/api/sync/capture",
        toJson(json::object{
            {"entity_type", "draft"}, {"entity_id", "../x.md"}, {"metadata", {{"content", "x"}}}}));
    // A name leaving the folder gets 403, unlike the 400 for malformed metadata.
    EXPECT_EQ(answer.status, 403u);
    // A draft that cannot be written fails the request before anything is queued.
    std::filesystem::create_directories(server.appDir() / "DRAFTS" / "dir.md");
    // A folder already has the name dir.md, so no file can be written there.
    answer = server.post(
        "/api/sync/capture",
        toJson(json::object{
            {"entity_type", "draft"}, {"entity_id", "dir.md"}, {"metadata", {{"content", "x"}}}}));
    // Any error status will do; what counts is that the request does not report success.
    EXPECT_GE(answer.status, 400u);
    // Of the four captures only the first, with content 42, is in the queue.
    EXPECT_EQ(answerObject(server.get("/api/sync/queue")).at("count"), json::value(1));
    const std::string console = server.console();
    std::size_t lines = 0;
    // Each search starts one character after the last match, so every line is counted once and the
    // loop ends at npos.
    for (auto at = console.find("[OK] Offline capture queued"); at != std::string::npos;
         at = console.find("[OK] Offline capture queued", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << console;
}

TEST(SyncReceivedInput, AChangeRecordLeavingItsFolderIsRefusedAloneAndTheRestApply) {
    ServerProcess server;
    // Pairing comes first because changes from an unknown device are turned away as a whole, and
    // then no record would be tried on its own.
    postJson(server, "/api/sync/changes",
             json::object{{"action", "pair"},
                          {"device_id", "dev-p"},
                          {"device_name", "Phone"},
                          {"token", "t"},
                          {"remote_host", "127.0.0.1"},
                          {"remote_port", 1}});
    // The metadata parameter is a json::value so that a record can carry it as JSON text, as the
    // drafts do, or as an object, as the media record does.
    auto change = [](const std::string& type, const std::string& id, const json::value& m) {
        return json::object{{"action", "create"},
                            {"entity_type", type},
                            {"entity_id", id},
                            {"timestamp", "2030-01-01T00:00:00.000Z"},
                            {"metadata", m}};
    };
    // The two bad records come first, so kept.md is applied only if a refusal does not end the
    // loop. The draft leaves its folder through entity_id, the media record through a path in its
    // files list while its id "m" is harmless, so both places need the check.
    const json::array changes{
        change("draft", "../x.md", json::string(toJson(json::object{{"content", "escaped"}}))),
        change("media", "m", json::object{{"files", json::array{{{"path", "../../x.bin"}}}}}),
        change("draft", "kept.md", json::string(toJson(json::object{{"content", "kept"}}))),
    };
    const HttpAnswer answer = server.post(
        "/api/sync/changes", toJson(json::object{{"device_id", "dev-p"}, {"changes", changes}}));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.json(), (json::value{{"applied", 1}, {"failed", 2}}));
    EXPECT_EQ(draftsOf(server).at("kept.md"), "kept");
    // From DRAFTS, "../x.md" would land directly in the app folder.
    EXPECT_FALSE(std::filesystem::exists(server.appDir() / "x.md"));
    // From a folder inside the app folder, "../../x.bin" would land beside the app folder.
    EXPECT_FALSE(std::filesystem::exists(server.appDir().parent_path() / "x.bin"));
    // The line names the peer by the device_name given at pairing, not by its id dev-p.
    EXPECT_NE(server.console().find("[--] Sync change for ../x.md from Phone refused"),
              std::string::npos)
        << server.console();
}

TEST(SyncReceivedInput, ABadCaptureNeverStopsTheChangesExchange) {
    const std::string config =
        R"({"mode": "changes", "sync_interval": 1, "auto_transcribe": false})";
    SyncCluster c(2, config);
    // A media capture naming a file two folders up, then a good draft capture.
    postJson(c[0], "/api/sync/capture",
             json::object{{"entity_type", "media"},
                          {"entity_id", "../../x.bin"},
                          {"metadata", {{"files", json::array{{{"path", "../../x.bin"}}}}}}});
    // A capture stuck in the queue would keep the count above 0 and end the test here, before the
    // good draft is sent.
    ASSERT_TRUE(waitFor(
        [&] { return answerObject(c[0].get("/api/sync/queue")).at("count") == json::value(0); }));
    postJson(c[0], "/api/sync/capture",
             json::object{{"entity_type", "draft"},
                          {"entity_id", "after.md"},
                          {"metadata", {{"content", "# After\n"}}}});
    // The [] operator gives an empty text while the draft is missing, so the wait goes on; at()
    // would throw on the first poll.
    EXPECT_TRUE(waitFor([&] { return draftsOf(c[1])["after.md"] == "# After\n"; }))
        << c[1].console();
    // With an interval of 1 second this leaves time for a further round, so the status read next
    // is not just that of the round that delivered the draft.
    std::this_thread::sleep_for(1500ms);
    const json::object status = answerObject(c[1].get("/api/sync/status"));
    EXPECT_NE(status.at("message"), json::value("All peers unreachable")) << c[1].console();
    EXPECT_FALSE(std::filesystem::exists(c[1].appDir().parent_path() / "x.bin"));
}

TEST(SyncReceivedInput, PulledEntriesThatCannotBeAppliedWaitInTheDeadLetterQueueAndThePageGoesOn) {
    SyncCluster c(2, syncConfig(false));
    {
        // Entries in A's ledger that B cannot apply: a name leaving the drafts folder and a
        // content of the wrong type; then one it can.
        SyncLedger ledger(c[0].appDir() / "sync_ledger.db");
        // Writing straight into the ledger bypasses the checks of the routes, so the pulling
        // server has to deal with the bad entries itself. The ledger object closes at the end of
        // this block, before the waiting starts.
        ledger.recordSyncEntry("update", "../escape.md", "draft", {{"content", "out"}});
        ledger.recordSyncEntry("update", "typed.md", "draft", {{"content", 5}});
        // Recorded last, so its arrival on the other server shows that the pull went past both bad
        // entries.
        ledger.recordSyncEntry("create", "good.md", "draft", {{"content", "# Good\n"}});
    }
    EXPECT_TRUE(waitFor([&] { return draftsOf(c[1])["good.md"] == "# Good\n"; })) << c[1].console();
    // The total must be exactly 2: each bad entry is kept once and good.md is not among them.
    EXPECT_TRUE(waitFor([&] {
        const json::object dlq = answerObject(c[1].get("/api/sync/dlq"));
        return dlq.at("counts").at("total") == json::value(2);
    })) << c[1].console();
    EXPECT_FALSE(std::filesystem::exists(c[1].appDir() / "escape.md"));
    EXPECT_EQ(draftsOf(c[1]).count("typed.md"), 0u);
    const std::string console = c[1].console();
    const auto line = console.find("[--] Sync pull failed for typed.md: ");
    ASSERT_NE(line, std::string::npos) << console;
    // Cutting the text at the line's end makes the next two checks apply to the typed.md line
    // alone, not to what was printed for ../escape.md.
    const std::string text = console.substr(line, console.find('\n', line) - line);
    EXPECT_NE(text.find("'content' must be text"), std::string::npos) << text;
    EXPECT_NE(text.find("(sent to DLQ)"), std::string::npos) << text;
    // An entry that cannot be applied must not make its sender count as unreachable.
    EXPECT_NE(answerObject(c[1].get("/api/sync/status")).at("message"),
              json::value("All peers unreachable"));
}
