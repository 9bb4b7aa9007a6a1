// The sync routes of one real server: who may call them, their replies and error texts, the
// receiving side of the ledger exchange (ledger, push, acknowledgement), peer messages, paired
// devices and the dead-letter queue routes; and the service's console lines at start and stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "sync/sync_ledger.h"
#include "sync_cluster.h"

using namespace zephra;
using namespace zephra::test;

namespace {

// The checksum is made from the content, so equal texts give equal checksums: "alpha" gives
// "c-alpha". The entry names no device_id, which leaves its origin to the device that pushes it; a
// test that needs another origin adds the member itself.
json::object draftEntry(const std::string& action, const std::string& id,
                        const std::string& content) {
    return {{"action", action},
            {"entity_type", "draft"},
            {"entity_id", id},
            {"checksum", "c-" + content},
            {"metadata", toJson(json::object{{"content", content}})}};
}

// Takes the body as finished text, so a case can send JSON exactly as written, including integers
// that a 64-bit value could not hold.
HttpAnswer postRaw(const ServerProcess& s, const std::string& target, const std::string& body) {
    return s.post(target, body);
}

}  // namespace

TEST(SyncRoutes, EveryRouteAsksForAToken) {
    ServerProcess server;
    // The list is kept by hand: a route is checked only if it stands here with its method.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/sync/status"},        {"GET", "/api/sync/changes"},
        {"POST", "/api/sync/changes"},      {"GET", "/api/sync/peers"},
        {"POST", "/api/sync/peers/revoke"}, {"GET", "/api/sync/ledger"},
        {"POST", "/api/sync/push"},         {"POST", "/api/sync/ack"},
        {"GET", "/api/sync/conflicts"},     {"POST", "/api/sync/conflicts/resolve"},
        {"GET", "/api/sync/dlq"},           {"POST", "/api/sync/dlq/retry"},
        {"POST", "/api/sync/dlq/dismiss"},
    };
    for (const auto& [method, path] : routes) {
        // "{}" is valid JSON without any of the members the POST routes need, so with a token many
        // of them answer 400. The check below therefore asks only that the status is not 401.
        HttpCall call{method, path, method == "POST" ? "{}" : "", {}};
        // The second argument says whether the test's own token is sent. The call is made first
        // without it and then with it, so the token is the only difference between the two
        // answers.
        const HttpAnswer answer = server.request(call, false);
        EXPECT_EQ(answer.status, 401u) << method << " " << path;
        EXPECT_EQ(answer.body, R"({"error":"Unauthorized"})") << path;
        EXPECT_NE(server.request(call, true).status, 401u) << method << " " << path;
    }
}

TEST(SyncRoutes, BadInputAnswersWithItsErrorText) {
    ServerProcess server;
    struct Case {
        std::string target;
        std::string body;
        unsigned status;
        std::string error;
    };
    // An absent, empty or null device_id counts as missing, while a number, list or object gets
    // the wrong-type text. Of the large ids, 18446744073709551616 is 2^64 and fits no 64-bit
    // integer, while 9223372036854775808 is 2^63, which fits an unsigned one but is one above the
    // signed maximum; both must be refused.
    const std::vector<Case> cases = {
        {"/api/sync/push", R"({"entries": []})", 400, "Missing device_id"},
        {"/api/sync/push", R"({"device_id": ""})", 400, "Missing device_id"},
        {"/api/sync/ack", R"({"seq": 3})", 400, "Missing device_id"},
        {"/api/sync/peers/revoke", "{}", 400, "Missing device_id"},
        {"/api/sync/conflicts/resolve", R"({"conflict_id": 1})", 400,
         "Missing conflict_id or resolution"},
        {"/api/sync/conflicts/resolve", R"({"resolution": "local"})", 400,
         "Missing conflict_id or resolution"},
        {"/api/sync/dlq/retry", "{}", 400, "Missing id"},
        {"/api/sync/dlq/dismiss", "{}", 400, "Missing id"},
        // Members of the wrong type, and integers beyond 64 bits, are named in a 400.
        {"/api/sync/dlq/retry", R"({"id": "7"})", 400, "'id' must be an integer"},
        {"/api/sync/dlq/dismiss", R"({"id": 18446744073709551616})", 400,
         "'id' must be an integer"},
        {"/api/sync/dlq/retry", R"({"id": 9223372036854775808})", 400, "'id' must be an integer"},
        {"/api/sync/ack", R"({"seq": "5", "device_id": "B"})", 400, "'seq' must be an integer"},
        {"/api/sync/ack", R"({"seq": 99999999999999999999999, "device_id": "B"})", 400,
         "'seq' must be an integer"},
        {"/api/sync/ack", R"({"seq": 5, "device_id": 5})", 400, "'device_id' must be text"},
        {"/api/sync/push", R"({"device_id": 1})", 400, "'device_id' must be text"},
        {"/api/sync/push", R"({"device_id": "B", "entries": {}})", 400, "'entries' must be a list"},
        {"/api/sync/changes", R"({"device_id": ["x"]})", 400, "'device_id' must be text"},
        {"/api/sync/changes", R"({"action": 3})", 400, "'action' must be text"},
        {"/api/sync/changes", R"({"action": "pair", "device_id": "d", "remote_port": "80"})", 400,
         "'remote_port' must be an integer"},
        {"/api/sync/peers/revoke", R"({"device_id": null})", 400, "Missing device_id"},
        {"/api/sync/peers/revoke", R"({"device_id": {}})", 400, "'device_id' must be text"},
        {"/api/sync/conflicts/resolve", R"({"conflict_id": 1, "resolution": 2})", 400,
         "'resolution' must be text"},
        {"/api/sync/conflicts/resolve",
         R"({"conflict_id": 1, "resolution": "merged", "merged_content": []})", 400,
         "'merged_content' must be text"},
        {"/api/sync/capture", R"({"entity_type": 1, "entity_id": "a"})", 400,
         "'entity_type' must be text"},
        {"/api/sync/capture", R"({"entity_type": "draft", "entity_id": "a", "action": true})", 400,
         "'action' must be text"},
        {"/api/sync/drafts/offline", R"({"entity_id": "a.md", "content": 5})", 400,
         "'content' must be text"},
        {"/api/sync/drafts/offline", R"({"entity_id": "a.md", "metadata": "x"})", 400,
         "'metadata' must be an object"},
    };
    for (const Case& c : cases) {
        // All cases go to the same server, so one that stopped it from answering would also fail
        // those after it.
        const HttpAnswer answer = postRaw(server, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body;
        // A case with an empty error text would have only its status compared.
        if (!c.error.empty()) {
            EXPECT_EQ(answer.json().at("error").as_string(), c.error) << c.target << " " << c.body;
        }
    }
    // Nothing of those reached the stores.
    EXPECT_EQ(answerObject(server.get("/api/sync/queue")).at("count"), json::value(0));
    // The two refused offline drafts at the end of the table must not have been stored before
    // their members were checked.
    EXPECT_EQ(answerObject(server.get("/api/sync/status")).at("offline_drafts"), json::value(0));
    // The ledger's query counts are whole numbers from 0.
    for (const std::string query :
         {"after=abc", "after=-1", "limit=-5", "limit=2x", "after=99999999999999999999999"}) {
        // "2x" begins with a digit, so reading up to the first other character is not enough, and
        // the long row of nines does not fit in 64 bits. All five must be refused rather than
        // replaced by a default.
        const HttpAnswer answer = server.get("/api/sync/ledger?" + query);
        EXPECT_EQ(answer.status, 400u) << query;
        // The part before "=" is the parameter's name, so "limit=2x" expects the message to begin
        // with 'limit'.
        const std::string field = query.substr(0, query.find('='));
        EXPECT_EQ(answer.json().at("error").as_string(),
                  "'" + field + "' must be a whole number from 0")
            << query;
    }
}

TEST(SyncRoutes, LedgerPushAndAcknowledgement) {
    ServerProcess server;
    // One good draft update and one whose metadata is the JSON text of a list.
    json::object bad = draftEntry("update", "b.md", "x");
    // This text parses as JSON but gives a list, so the entry fails on the type of its metadata,
    // not on its syntax.
    bad["metadata"] = "[1, 2]";
    json::object reply = postJson(
        server, "/api/sync/push",
        json::object{{"device_id", "dev-b"},
                     {"entries", json::array{draftEntry("update", "a.md", "alpha"), bad}}});
    // The failed entry counts in total but not in applied, and the request as a whole still
    // succeeds.
    EXPECT_EQ(reply, (json::object{{"applied", 1}, {"total", 2}}));
    EXPECT_EQ(draftsOf(server).at("a.md"), "alpha");

    // Six more drafts, n0 to n5, each in its own request, so that the ledger holds enough entries
    // to test paging.
    for (int i = 0; i < 6; ++i) {
        postJson(server, "/api/sync/push",
                 json::object{{"device_id", "dev-b"},
                              {"entries", json::array{draftEntry("update", "n" + std::to_string(i),
                                                                 std::to_string(i))}}});
    }
    // limit bounds the answer.
    json::object ledger = answerObject(server.get("/api/sync/ledger?after=0&limit=3"));
    // One entry for a.md and six for n0 to n5 make 7, so the failed b.md took no number. The value
    // is that of the whole ledger although limit=3 cuts the list, which lets a reader see that
    // more entries follow.
    EXPECT_EQ(ledger.at("max_seq").as_int64(), 7);
    ASSERT_EQ(ledger.at("entries").as_array().size(), 3u);
    // Entries come in rising order, and "after" excludes its own number: after=0 starts at 1.
    EXPECT_EQ(ledger.at("entries").as_array()[0].at("seq").as_int64(), 1);
    // The pushed entry named no device, so the ledger holds the device_id of the push request.
    EXPECT_EQ(ledger.at("entries").as_array()[0].at("device_id").as_string(), "dev-b");
    // The metadata leaves the server as JSON text, the form in which it was pushed, so a reader
    // has to parse it once more.
    EXPECT_TRUE(ledger.at("entries").as_array()[0].at("metadata").is_string());
    // After 5 only the entries 6 and 7 are left.
    EXPECT_EQ(answerObject(server.get("/api/sync/ledger?after=5")).at("entries").as_array().size(),
              2u);

    // An acknowledgement covers every entry up to its number, not just the one it names.
    reply = postJson(server, "/api/sync/ack", json::object{{"seq", 5}, {"device_id", "B"}});
    EXPECT_EQ(reply, (json::object{{"acked", 5}, {"device_id", "B"}}));
    for (const auto& e : ledgerOf(server)) {
        const json::object synced = parseJson(e.at("synced_to").as_string()).as_object();
        // synced_to is the JSON text of an object with device ids as keys. Entry 5 must contain
        // "B" and entry 6 must not, so the limit itself is included.
        EXPECT_EQ(synced.contains("B"), e.at("seq").as_int64() <= 5) << e;
    }
}

TEST(SyncRoutes, APushNeverDestroysALocalEditAndNeverRecordsAnEntryTwice) {
    ServerProcess server;
    // A draft written here and never exchanged.
    std::filesystem::create_directories(server.appDir() / "DRAFTS");
    // Saved through the ordinary draft route, so the server has a text that no other device has
    // seen.
    postJson(server, "/api/drafts/save",
             json::object{{"filename", "plan.md"}, {"content", "local words"}});
    const json::object push{{"device_id", "dev-b"},
                            {"entries", json::array{draftEntry("update", "plan.md", "remote")}}};
    postJson(server, "/api/sync/push", push);
    const auto drafts = draftsOf(server);
    // The pushed text takes the draft's name; the local text is kept under another one.
    EXPECT_EQ(drafts.at("plan.md"), "remote");
    std::vector<std::string> copies;
    for (const auto& [name, text] : drafts) {
        // rfind with position 0 matches only at the start of the name. What follows the prefix is
        // left open, so the test does not depend on how the copies are told apart.
        if (name.rfind("plan.md.conflict.", 0) == 0) copies.push_back(text);
    }
    // Comparing the whole list demands exactly one copy: none would mean lost words, two a copy
    // made twice.
    EXPECT_EQ(copies, std::vector<std::string>{"local words"});
    // Taken after the first push, as the value that both repeated pushes below must leave
    // unchanged.
    const std::int64_t seq = answerObject(server.get("/api/sync/status")).at("max_seq").as_int64();
    // The same entry again, as a third server would relay it: recorded once only.
    EXPECT_EQ(postJson(server, "/api/sync/push", push).at("applied").as_int64(), 1);
    // The repeat was answered with applied 1, yet max_seq stands still: applied tells that an
    // entry was accepted, not that it was recorded.
    EXPECT_EQ(answerObject(server.get("/api/sync/status")).at("max_seq").as_int64(), seq);
    // This server's own entry coming back is not recorded either.
    json::object own = draftEntry("update", "plan.md", "stale");
    // The entry names this server as its origin while dev-b sends it, as when a peer passes on
    // what it once received. The entry's own device_id must be the one compared; going by the
    // sender would record it as new.
    own["device_id"] = deviceIdOf(server);
    postJson(server, "/api/sync/push",
             json::object{{"device_id", "dev-b"}, {"entries", json::array{own}}});
    EXPECT_EQ(answerObject(server.get("/api/sync/status")).at("max_seq").as_int64(), seq);
    // The returning entry must not be written either, or an old text of this server would replace
    // a newer one.
    EXPECT_EQ(draftsOf(server).at("plan.md"), "remote");
}

TEST(SyncRoutes, PeerMessagesOfTheChangesEndpoint) {
    ServerProcess server;
    json::object reply =
        postJson(server, "/api/sync/changes",
                 json::object{{"device_id", "stranger"}, {"changes", json::array{}}});
    // The reply carries applied 0 beside the error, so a sender reading only the count also sees
    // that nothing was taken.
    EXPECT_EQ(reply, (json::object{{"error", "Unknown device. Pair first."}, {"applied", 0}}));
    // No device_id is sent, yet the answer is about the action, so an unknown action is refused
    // before the device is looked up.
    reply = postJson(server, "/api/sync/changes", json::object{{"action", "dance"}});
    EXPECT_EQ(reply, (json::object{{"error", "Unknown sync action: dance"}}));

    reply = postJson(server, "/api/sync/changes",
                     json::object{{"action", "pair"},
                                  {"device_id", "dev-p"},
                                  {"device_name", "Phone"},
                                  {"token", "secret-token"},
                                  {"remote_host", "127.0.0.1"},
                                  {"remote_port", 1}});
    EXPECT_EQ(reply.at("status").as_string(), "paired");
    // The answer gives this server's own id, not the caller's, so the pairing device learns whom
    // it is now paired with.
    EXPECT_EQ(reply.at("device_id").as_string(), deviceIdOf(server));
    EXPECT_NE(server.console().find("[OK] Peer paired: Phone (dev-p)"), std::string::npos);
    // The peers file keeps it; the status report shows it without the token.
    const json::value file = parseJson(readFile(server.appDir() / "zephrahold_peers.json"));
    // The file holds a list of peers; this one is its first element, with the token in plain text.
    EXPECT_EQ(file.at(0).at("token").as_string(), "secret-token");
    const json::object peer =
        answerObject(server.get("/api/sync/status")).at("peers").as_array()[0].as_object();
    EXPECT_EQ(peer.at("device_name").as_string(), "Phone");
    EXPECT_FALSE(peer.contains("token"));

    // A known peer's changes are applied and recorded in the change log.
    json::object change{{"action", "create"},
                        {"entity_type", "draft"},
                        {"entity_id", "from-phone.md"},
                        {"timestamp", "2030-01-01T00:00:00.000Z"},
                        {"metadata", toJson(json::object{{"content", "hello"}})}};
    reply = postJson(server, "/api/sync/changes",
                     json::object{{"device_id", "dev-p"}, {"changes", json::array{change}}});
    // With no failure the reply has only "applied"; a "failed" member would break this exact
    // comparison.
    EXPECT_EQ(reply, (json::object{{"applied", 1}}));
    EXPECT_EQ(draftsOf(server).at("from-phone.md"), "hello");
    const json::array changes =
        answerObject(server.get("/api/sync/changes")).at("changes").as_array();
    // Only the applied change is in the log: the stranger's exchange, the unknown action and the
    // pairing left no record. ASSERT stops the test here before changes[0] could be read from an
    // empty list.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].at("entity_id").as_string(), "from-phone.md");
    // The date lies after both the change's own time in 2030 and the server's clock, so the filter
    // must leave nothing. A date without a time of day is accepted.
    EXPECT_TRUE(answerObject(server.get("/api/sync/changes?since=2999-01-01"))
                    .at("changes")
                    .as_array()
                    .empty());
}

TEST(SyncRoutes, RevokedDevicesLoseAccessAndLeaveTheList) {
    ServerProcess server;
    const std::string token = "device-token-abcdefghijklmnopqrstuvwxyz0123456";
    {
        // The peer is added through a second ledger object on the running server's database, and
        // the server must accept its token without a restart. The block closes that object before
        // the first request.
        SyncLedger ledger(server.appDir() / "sync_ledger.db");
        ledger.addPeer("dev-r", "Tablet", "10.0.0.7", 8004, token);
    }
    // The header carries the device's token and the call is later sent with false, so the test's
    // own token cannot be what lets it in.
    HttpCall call{"GET", "/api/sync/peers", "", {{"Authorization", "Bearer " + token}}};
    HttpAnswer answer = server.request(call, false);
    // ASSERT, because the next line reads the first peer from the body, which an error answer
    // would not have.
    ASSERT_EQ(answer.status, 200u);
    const json::object row = answer.json().at("peers").as_array()[0].as_object();
    EXPECT_EQ(row.at("device_name").as_string(), "Tablet");
    EXPECT_FALSE(row.contains("auth_token"));

    // Sent with the test's own token, so the device does not revoke itself.
    const json::object reply =
        postJson(server, "/api/sync/peers/revoke", json::object{{"device_id", "dev-r"}});
    EXPECT_EQ(reply, (json::object{{"status", "revoked"}, {"device_id", "dev-r"}}));
    // The very same call that gave 200 must now fail, so the revocation holds from the next
    // request on.
    EXPECT_EQ(server.request(call, false).status, 401u);
    EXPECT_TRUE(answerObject(server.get("/api/sync/peers")).at("peers").as_array().empty());
}

TEST(SyncRoutes, DeadLetterRoutesAnswerAlsoWhenNothingChanged) {
    ServerProcess server;
    EXPECT_EQ(
        answerObject(server.get("/api/sync/dlq")),
        (json::object{
            {"counts",
             json::object{{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 0}}},
            {"permanent_failures", json::array{}}}));
    // The queue was just shown to be empty, so no entry 7 exists, yet the answer is "retrying".
    // The reply repeats the request and does not prove that anything changed; a caller who needs
    // to know must read the queue again.
    EXPECT_EQ(postJson(server, "/api/sync/dlq/retry", json::object{{"id", 7}}),
              (json::object{{"status", "retrying"}, {"id", 7}}));
    EXPECT_EQ(postJson(server, "/api/sync/dlq/dismiss", json::object{{"id", 7}}),
              (json::object{{"status", "dismissed"}, {"id", 7}}));
    // No conflict was ever made on this server, so conflict 3 is answered in the same way as the
    // dead letters above.
    EXPECT_EQ(postJson(server, "/api/sync/conflicts/resolve",
                       json::object{{"conflict_id", 3}, {"resolution", "local"}}),
              (json::object{{"status", "resolved"}, {"conflict_id", 3}, {"resolution", "local"}}));
}

TEST(SyncRoutes, StartAndStopLines) {
    ServerProcess::Options options;
    // A set interval, so that the "5s" in the start line is shown to come from the configuration.
    options.configJson = R"({"sync_interval": 5})";
    ServerProcess server(options);
    EXPECT_NE(server.console().find("[OK] Sync engine started (interval: 5s, 0 peer(s))\n"),
              std::string::npos)
        << server.console();
    const json::object status = answerObject(server.get("/api/sync/status"));
    EXPECT_EQ(status.at("status").as_string(), "idle");
    EXPECT_EQ(status.at("message").as_string(), "Sync engine started");
    // With no peers the engine runs but is not online, so "idle" together with is_online false is
    // the normal state of a single server.
    EXPECT_FALSE(status.at("is_online").as_bool());
    EXPECT_EQ(server.stop(), 0);
    // Read again after the stop, because the closing lines are not in any text fetched earlier.
    const std::string console = server.console();
    const auto stopped = console.find("[--] Sync engine stopped");
    ASSERT_NE(stopped, std::string::npos) << console;
    // The engine has to end before the server reports its own end, so no sync work goes on after
    // that line.
    EXPECT_LT(stopped, console.find("Zephrahold stopped."));
    // The file must be on disk once the server has stopped, even when no peer was ever paired.
    EXPECT_TRUE(std::filesystem::exists(server.appDir() / "zephrahold_seq_watermarks.json"));
}

TEST(SyncRoutes, WithoutTheLedgerTheRoutesAnswer503) {
    TempDir app;
    // A folder in the place of the database file keeps the ledger from opening. It has to exist
    // before the server starts, because the ledger is opened at startup.
    std::filesystem::create_directories(app.path() / "sync_ledger.db");
    ServerProcess server(app.path(), {});
    for (const std::string path : {"/api/sync/status", "/api/sync/ledger", "/api/sync/dlq"}) {
        const HttpAnswer answer = server.get(path);
        // The server itself runs and takes the token; 503 tells a caller that sync is missing, as
        // opposed to a wrong path or a refused login.
        EXPECT_EQ(answer.status, 503u) << path;
        EXPECT_EQ(answer.body, R"({"error":"Sync not available"})") << path;
    }
}
