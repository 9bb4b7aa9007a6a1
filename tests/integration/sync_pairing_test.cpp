// Pairing by PIN, the PIN route, the sync file route and the offline stores' routes, against a
// real server process on loopback and its real ledger file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/sql_rows.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "sync/sync_ledger.h"

using namespace zephra;
using zephra::test::HttpAnswer;
using zephra::test::HttpCall;
using zephra::test::ServerProcess;
using zephra::test::TempDir;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Asks with the server's own credentials, which get() adds by default. The PIN stays a string
// because leading zeros count: "004217" read as a number would lose two digits.
std::string newPin(const ServerProcess& server) {
    const HttpAnswer a = server.get("/api/sync/pin");
    EXPECT_EQ(a.status, 200u) << a.body;
    const json::object o = a.json().as_object();
    // A PIN lasts five minutes, so a test has to use it soon after making it.
    EXPECT_EQ(o.at("expires_in_seconds"), json::value(300));
    const std::string pin(o.at("pin").as_string());
    EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}"))) << pin;
    return pin;
}

// Sends a pairing request as a device without a token would. The device name is built from the id,
// "phone-1" giving "Phone of phone-1", so a test can predict the stored row. Extra headers let a
// test choose where the host is taken from.
HttpAnswer pair(const ServerProcess& server, const std::string& pin, const std::string& deviceId,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpCall call{"POST", "/api/sync/pair",
                  toJson(json::object{{"pin", pin},
                                      {"device_id", deviceId},
                                      {"device_name", "Phone of " + deviceId},
                                      {"platform", "android"}}),
                  std::move(headers)};
    call.headers.emplace_back("Content-Type", "application/json");
    // The false leaves out the server's own token, so the PIN alone decides the answer.
    return server.request(call, false);
}

// Adds only the given token; the false keeps the helper from sending the server's own, which would
// let the request pass whatever the device's token is worth.
unsigned withBearer(const ServerProcess& server, const std::string& target,
                    const std::string& token) {
    return server
        .request(HttpCall{"GET", target, "", {{"Authorization", "Bearer " + token}}}, false)
        .status;
}

// The stored row of a paired device, token included (the ledger's records leave it out).
json::object peerRow(const fs::path& appDir, const std::string& deviceId) {
    // Opened read-only because the server is using the same file; the test looks at the row
    // without being able to change it.
    SQLite::Database db((appDir / "sync_ledger.db").string(), SQLite::OPEN_READONLY);
    // A row without a status counts as paired, and only "removed" hides it. The null test is
    // needed because in SQL a null compared with != is not true, which would drop such rows.
    SQLite::Statement select(
        db, "SELECT * FROM peers WHERE device_id = ? AND (status IS NULL OR status != 'removed')");
    select.bind(1, deviceId);
    const auto rows = sql::allRows(select);
    // An empty object stands for "not paired", so callers test empty() before or instead of
    // reading members.
    return rows.empty() ? json::object{} : rows.front();
}

}  // namespace

TEST(SyncPairing, APinPairsOneDeviceWhoseTokenThenPasses) {
    ServerProcess server;
    const std::string pin = newPin(server);
    const HttpAnswer first = pair(server, pin, "phone-1", {{"x-forwarded-for", "10.0.0.7"}});
    ASSERT_EQ(first.status, 200u) << first.body;
    const json::object reply = first.json().as_object();
    // Opens the running server's own ledger file, so the id and name in the reply are compared
    // with the stored ones and not with constants.
    SyncLedger ledger(server.appDir() / "sync_ledger.db");
    EXPECT_EQ(reply.at("success"), json::value(true));
    const std::string token(reply.at("auth_token").as_string());
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
    EXPECT_EQ(reply.at("server_device_id"), json::value(ledger.deviceId()));
    EXPECT_EQ(reply.at("server_name"), json::value(ledger.deviceName()));
    // Comparing vectors checks the order of the members as well as their names; boost::json
    // objects keep insertion order.
    EXPECT_EQ(
        std::vector<std::string>({"success", "auth_token", "server_device_id", "server_name"}),
        [&] {
            std::vector<std::string> keys;
            for (const auto& kv : reply) keys.emplace_back(kv.key());
            return keys;
        }());

    const json::object row = peerRow(server.appDir(), "phone-1");
    EXPECT_EQ(row.at("device_name"), json::value("Phone of phone-1"));
    EXPECT_EQ(row.at("host"), json::value("10.0.0.7"));
    // Started with --port 0: the row holds the port the server listens on.
    EXPECT_EQ(row.at("port"), json::value(server.port()));
    // The row must hold the very token handed to the device, since the next request is let in on
    // the strength of it.
    EXPECT_EQ(row.at("auth_token"), json::value(token));
    EXPECT_EQ(withBearer(server, "/api/stats", token), 200u);

    // The PIN is used up: a second device with it is refused.
    const HttpAnswer second = pair(server, pin, "phone-2");
    // The second attempt uses another device id, so the refusal comes from the spent PIN and not
    // from a device that is already known.
    EXPECT_EQ(second.status, 403u);
    EXPECT_EQ(second.json(), parseJson(R"({"success":false,"error":"Invalid or expired PIN"})"));
    // A refused pairing must leave no row behind, not even one without a token.
    EXPECT_TRUE(peerRow(server.appDir(), "phone-2").empty());
}

TEST(SyncPairing, TheHostComesFromTheHostHeaderWithoutItsPort) {
    ServerProcess server;
    // No forwarded header is sent here, so the Host header decides: "studio.local:8004" is stored
    // as "studio.local". The port in that header is dropped.
    ASSERT_EQ(pair(server, newPin(server), "laptop", {{"Host", "studio.local:8004"}}).status, 200u);
    EXPECT_EQ(peerRow(server.appDir(), "laptop").at("host"), json::value("studio.local"));
    // An empty device id pairs too.
    ASSERT_EQ(pair(server, newPin(server), "").status, 200u);
    EXPECT_FALSE(peerRow(server.appDir(), "").empty());
}

TEST(SyncPairing, FiveWrongPinsRevokeThePinUntilANewOneIsMade) {
    ServerProcess server;
    const std::string pin = newPin(server);
    // The wrong PIN must differ from the real one whatever was drawn: normally 000000, and 000001
    // in the case where 000000 is the real PIN.
    const std::string wrong = pin == "000000" ? "000001" : "000000";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pair(server, wrong, "guess").status, 403u);
    // The sixth attempt carries the right PIN and is still refused, which shows that the five
    // failures ended the PIN itself and did not merely fail one by one.
    EXPECT_EQ(pair(server, pin, "owner").status, 403u) << "the right PIN no longer pairs";
    // The block belongs to the old PIN and not to the server: the same device pairs at once with a
    // new one.
    EXPECT_EQ(pair(server, newPin(server), "owner").status, 200u);
    EXPECT_NE(server.console().find("[--] Pairing PIN revoked after 5 wrong attempts"),
              std::string::npos);
}

TEST(SyncPairing, EverySyncRouteButPairAsksForAToken) {
    ServerProcess server;
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/sync/pin"},         {"GET", "/api/sync/discover"},
        {"GET", "/api/sync/file?path=x"}, {"POST", "/api/sync/capture"},
        {"GET", "/api/sync/queue"},       {"POST", "/api/sync/drafts/offline"},
    };
    for (const auto& [method, target] : routes) {
        // No token is sent, while the body is valid JSON, so the 401 cannot be a complaint about
        // the body. For the file route it also shows that the token check comes before the path is
        // judged.
        const HttpAnswer a = server.request(HttpCall{method, target, "{}", {}}, false);
        EXPECT_EQ(a.status, 401u) << method << " " << target;
        EXPECT_EQ(a.json(), parseJson(R"({"error":"Unauthorized"})"));
    }
    // Pair is public: without a PIN it is refused by the PIN check, not the token check.
    EXPECT_EQ(pair(server, "", "x").status, 403u);
}

TEST(SyncPairing, WithoutTheSyncComponentsTheRoutesAnswer503) {
    TempDir app;
    fs::create_directories(app.path() / "sync_ledger.db");  // the ledger cannot open
    ServerProcess server(app.path(), {});
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/sync/pin"},
                                                          {"POST", "/api/sync/capture"},
                                                          {"GET", "/api/sync/queue"},
                                                          {"POST", "/api/sync/drafts/offline"}}) {
        // Here the default credentials are sent, so the request gets past the token check and
        // reaches the one for the missing sync components.
        const HttpAnswer a = server.request(HttpCall{method, target, "{}", {}});
        EXPECT_EQ(a.status, 503u) << target;
        EXPECT_EQ(a.json(), parseJson(R"({"error":"Sync not available"})")) << target;
    }
    // This PIN was never issued, yet the answer is 503 and not 403: availability is checked before
    // the PIN.
    EXPECT_EQ(pair(server, "123456", "x").status, 503u);
}

TEST(SyncFile, ServesIdeaFilesAndMediaAndNothingElse) {
    TempDir app;
    app.write("DRAFTS/plan.md", "# Plan\n");
    app.write("PACKAGES/pkg.md", "# Package\n");
    app.write("MEDIA/idea/original/clip.bin", "0123456789");
    app.write("_TRASH/gone.md", "# Gone\n");
    ServerProcess server(app.path(), {});
    // Kept for the last check of the test: only if this file really holds a token does its absence
    // from the answers mean anything.
    const std::string secretFile = readFile(app.path() / "zephrahold_config.json");
    // Paths go into the query as written, so the server decodes the escapes and "%2Fetc%2Fpasswd"
    // arrives as an absolute path. The dotted cases need the path resolved before it is judged:
    // "DRAFTS/./plan.md" stays inside its folder, while "DRAFTS/../zephrahold_config.json" begins
    // in an allowed folder and ends outside it.
    struct Case {
        const char* path;
        unsigned status;
        const char* body;
    } cases[] = {
        {"DRAFTS/plan.md", 200, "# Plan\n"},
        {"PACKAGES/pkg.md", 200, "# Package\n"},
        {"MEDIA/idea/original/clip.bin", 200, "0123456789"},
        {"idea/original/clip.bin", 200, "0123456789"},  // as peers ask for listed media
        {"DRAFTS/./plan.md", 200, "# Plan\n"},
        {"DRAFTS/missing.md", 404, R"({"error":"File not found"})"},
        {"MEDIA/idea/none.bin", 404, R"({"error":"File not found"})"},
        {"zephrahold_config.json", 403, R"({"error":"Forbidden"})"},
        {"sync_ledger.db", 403, R"({"error":"Forbidden"})"},
        {"zephrahold_jobs.db", 403, R"({"error":"Forbidden"})"},
        {"users.db", 403, R"({"error":"Forbidden"})"},
        {"_TRASH/gone.md", 403, R"({"error":"Forbidden"})"},
        {"DRAFTS/../zephrahold_config.json", 403, R"({"error":"Forbidden"})"},
        {"../outside.txt", 403, R"({"error":"Forbidden"})"},
        {"%2Fetc%2Fpasswd", 403, R"({"error":"Forbidden"})"},
        {"", 400, R"({"error":"Missing path parameter"})"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = server.get(std::string("/api/sync/file?path=") + c.path);
        EXPECT_EQ(a.status, c.status) << c.path;
        // Bodies are compared as raw text, so the error answers are fixed to the byte, unlike in
        // tests that parse the JSON first.
        EXPECT_EQ(a.body, c.body) << c.path;
        EXPECT_EQ(a.body.find("auth_token"), std::string::npos) << c.path;
    }
    // Leaving the parameter out is answered like the empty path in the table.
    EXPECT_EQ(server.get("/api/sync/file").status, 400u);
    EXPECT_NE(secretFile.find("auth_token"), std::string::npos) << "the fixture holds a token";
}

TEST(SyncFile, AnswersRangesLikeMediaAndServesAPairedDevice) {
    TempDir app;
    app.write("MEDIA/idea/clip.bin", "0123456789");
    ServerProcess server(app.path(), {});
    // An open range on ten bytes: from offset 4 to the last offset, 9, which makes six bytes,
    // "456789", and the header "bytes 4-9/10".
    HttpCall call{"GET", "/api/sync/file?path=MEDIA/idea/clip.bin", "", {{"Range", "bytes=4-"}}};
    const HttpAnswer part = server.request(call);
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(part.body, "456789");
    EXPECT_EQ(part.header("Content-Range"), "bytes 4-9/10");
    EXPECT_EQ(part.header("Accept-Ranges"), "bytes");

    // Adds the peer straight to the ledger file while the server runs, so the server has to accept
    // a peer it did not pair itself. The temporary ledger is gone at the end of the statement,
    // before the next request.
    SyncLedger(app.path() / "sync_ledger.db")
        .addPeer("dev", "Dev", "127.0.0.1", 8004, "peer-token-0123456789abcdefghijklmnopqrstuvw");
    EXPECT_EQ(withBearer(server, "/api/sync/file?path=MEDIA/idea/clip.bin",
                         "peer-token-0123456789abcdefghijklmnopqrstuvw"),
              200u);
    // A known token does not widen what the route serves: the answer is 403 for the path, not 401
    // for the caller.
    EXPECT_EQ(withBearer(server, "/api/sync/file?path=zephrahold_config.json",
                         "peer-token-0123456789abcdefghijklmnopqrstuvw"),
              403u);
}

TEST(SyncCapture, QueuesCapturesWritesDraftsAndKeepsTheQueueAcrossRestarts) {
    TempDir app;
    std::string deviceId;
    {
        // The inner block ends this server before a second one starts on the same folder, so
        // whatever the second one shows was read from disk.
        ServerProcess server(app.path(), {});
        // Remembered so that the queued capture can be checked after the restart: it was sent with
        // the device_id "x" and must come back with this one.
        deviceId = SyncLedger(app.path() / "sync_ledger.db").deviceId();
        HttpAnswer a = server.post("/api/sync/capture",
                                   R"({"entity_type":"draft","entity_id":"idea.md",
                                       "device_id":"x","metadata":{"content":"# Idea\n"}})");
        ASSERT_EQ(a.status, 200u) << a.body;
        EXPECT_EQ(a.json(), parseJson(R"({"status":"queued","queue_size":1})"));
        // A draft capture that carries content is written to the folder at once; it does not wait
        // for a sync cycle.
        EXPECT_EQ(readFile(app.path() / "DRAFTS/idea.md"), "# Idea\n");
        a = server.post("/api/sync/capture", R"({"entity_type":"link","entity_id":"u1",
                                                 "metadata":{"url":"https://example.invalid"}})");
        EXPECT_EQ(a.json(), parseJson(R"({"status":"queued","queue_size":2})"));

        // The bodies cover a missing type, a missing id and an empty type; an empty text is
        // treated like an absent member.
        for (const char* bad : {R"({"entity_id":"a"})", R"({"entity_type":"draft"})",
                                R"({"entity_type":"","entity_id":"a"})"}) {
            a = server.post("/api/sync/capture", bad);
            EXPECT_EQ(a.status, 400u) << bad;
            EXPECT_EQ(a.json(), parseJson(R"({"error":"Missing entity_type or entity_id"})"));
        }
        a = server.post("/api/sync/capture",
                        R"({"entity_type":"draft","entity_id":"../escape.md",
                            "metadata":{"content":"x"}})");
        EXPECT_EQ(a.status, 403u);
        // Joined to DRAFTS, the id "../escape.md" would land in the app folder, so that is where
        // the test looks for a stray file.
        EXPECT_FALSE(fs::exists(app.path() / "escape.md"));
        // A member of the wrong type is named in a 400, before anything is queued.
        a = server.post("/api/sync/capture", R"({"entity_type":5,"entity_id":"a"})");
        EXPECT_EQ(a.status, 400u);
        EXPECT_EQ(a.json(), parseJson(R"({"error":"'entity_type' must be text"})"));
        EXPECT_NE(server.console().find("[OK] Offline capture queued (2 pending)"),
                  std::string::npos);
        // A normal exit is part of the test: the queue must outlast an orderly stop.
        EXPECT_EQ(server.stop(), 0);
    }
    ServerProcess again(app.path(), {});
    const json::object q = again.get("/api/sync/queue").json().as_object();
    // Five requests were refused above, and the count is still that of the two accepted ones, so a
    // refused capture leaves nothing in the queue.
    EXPECT_EQ(q.at("count"), json::value(2));
    const json::object first = q.at("queue").as_array().at(0).as_object();
    EXPECT_EQ(first.at("entity_id"), json::value("idea.md"));
    EXPECT_EQ(first.at("device_id"), json::value(deviceId)) << "the sent device_id is replaced";
    EXPECT_TRUE(first.contains("queued_at"));
    // The queue keeps the order of arrival, with the link second, and gives metadata back as an
    // object and not as JSON text.
    EXPECT_EQ(q.at("queue").as_array().at(1).as_object().at("metadata"),
              parseJson(R"({"url":"https://example.invalid"})"));
}

TEST(SyncOfflineDrafts, SavesEditsAtOnceAndCountsThemUntilFlushed) {
    TempDir app;
    app.write("DRAFTS/old.md", "# Old\n");
    ServerProcess server(app.path(), {});
    HttpAnswer a = server.post("/api/sync/drafts/offline",
                               R"({"entity_id":"new.md","content":"# New\n","action":"create",
                                   "metadata":{"title":"New"}})");
    ASSERT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(a.json(),
              parseJson(R"({"status":"saved_offline","entity_id":"new.md","pending_drafts":1})"));
    EXPECT_EQ(readFile(app.path() / "DRAFTS/new.md"), "# New\n");

    // No action: an update; no content: an empty text.
    a = server.post("/api/sync/drafts/offline", R"({"entity_id":"new.md"})");
    // Two edits of the same draft are two rows: the count goes from 1 to 2, so a later edit does
    // not replace one that is still waiting.
    EXPECT_EQ(a.json().at("pending_drafts"), json::value(2));
    EXPECT_EQ(readFile(app.path() / "DRAFTS/new.md"), "");

    a = server.post("/api/sync/drafts/offline", R"({"entity_id":"old.md","action":"delete"})");
    EXPECT_EQ(a.json().at("pending_drafts"), json::value(3));
    // The deletion takes effect locally at once and, as on peers, moves the file to the trash with
    // its text intact.
    EXPECT_FALSE(fs::exists(app.path() / "DRAFTS/old.md"));
    EXPECT_EQ(readFile(app.path() / "_TRASH/old.md"), "# Old\n");

    SyncLedger ledger(app.path() / "sync_ledger.db");
    const auto rows = ledger.getUnflushedOfflineDrafts();
    // Asserted because the rows are indexed below. They come in the order they were posted:
    // create, update, delete.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("action"), json::value("create"));
    // In the ledger row metadata is JSON text, so it is compared with a string; the capture
    // queue's route returns an object.
    EXPECT_EQ(rows[0].at("metadata"), json::value(R"({"title":"New"})"));
    EXPECT_EQ(rows[1].at("action"), json::value("update"));
    // A deletion stores null as its content, which keeps it apart from an edit that empties the
    // draft.
    EXPECT_TRUE(rows[2].at("content").is_null());

    a = server.post("/api/sync/drafts/offline", R"({"content":"x"})");
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.json(), parseJson(R"({"error":"Missing entity_id"})"));
    EXPECT_EQ(server.post("/api/sync/drafts/offline", R"({"entity_id":"../x.md"})").status, 403u);
    a = server.post("/api/sync/drafts/offline", R"({"entity_id":"m.md","metadata":[1]})");
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.json(), parseJson(R"({"error":"'metadata' must be an object"})"));
    // The three refused requests, with no id, with a path outside the folder and with a list as
    // metadata, added no row, so the count stays at 3.
    EXPECT_EQ(ledger.unflushedDraftCount(), 3);
}
