// Three real servers: devices paired by PIN sync with the token they were given, an offline
// draft entered on one reaches the other two, a revoked device is locked out; and a seeded
// randomized run of creates, edits and deletions on random servers converges with no edit lost.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sync_cluster.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;

namespace {

// Pairs a device with `server` by PIN; returns the token it was given.
std::string pairByPin(const ServerProcess& server, const std::string& deviceId) {
    const std::string pin(answerObject(server.get("/api/sync/pin")).at("pin").as_string());
    HttpCall call{"POST",
                  "/api/sync/pair",
                  toJson(json::object{{"pin", pin},
                                      {"device_id", deviceId},
                                      {"device_name", "dev-" + deviceId.substr(0, 4)},
                                      {"platform", "linux"}}),
                  {}};
    const json::object reply = answerObject(server.request(call, false));
    EXPECT_TRUE(reply.at("success").as_bool());
    return std::string(reply.at("auth_token").as_string());
}

std::int64_t maxSeqOf(const ServerProcess& server) {
    return answerObject(server.get("/api/sync/status")).at("max_seq").as_int64();
}

// Every file of the folder (recursively), as texts.
std::multiset<std::string> textsUnder(const std::filesystem::path& dir) {
    std::multiset<std::string> texts;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) texts.insert(readFile(it->path()));
    }
    return texts;
}

}  // namespace

TEST(SyncThreeServers, PinPairedDevicesSyncOfflineDraftsUntilRevoked) {
    std::vector<std::unique_ptr<ServerProcess>> s;
    for (int i = 0; i < 3; ++i) {
        ServerProcess::Options options;
        options.configJson = syncConfig(false);
        s.push_back(std::make_unique<ServerProcess>(options));
    }
    std::vector<std::string> ids;
    for (auto& server : s) ids.push_back(deviceIdOf(*server));
    // Each server pairs with each other one by PIN and uses the token it got as its sync token.
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) {
            if (a == b) continue;
            const std::string token = pairByPin(*s[b], ids[a]);
            const json::object reply =
                postJson(*s[a], "/api/sync/changes",
                         json::object{{"action", "pair"},
                                      {"device_id", ids[b]},
                                      {"device_name", "server-" + std::to_string(b)},
                                      {"token", token},
                                      {"remote_host", "127.0.0.1"},
                                      {"remote_port", s[b]->port()}});
            EXPECT_EQ(reply.at("status").as_string(), "paired");
        }
    }
    postJson(*s[0], "/api/sync/drafts/offline",
             json::object{{"entity_id", "field-notes.md"},
                          {"content", "# Field notes\n\nwritten offline\n"},
                          {"action", "create"}});
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(waitFor([&] {
            const auto drafts = draftsOf(*s[i]);
            return drafts.count("field-notes.md") &&
                   drafts.at("field-notes.md") == "# Field notes\n\nwritten offline\n";
        })) << s[i]->console();
    }
    EXPECT_EQ(answerObject(s[0]->get("/api/sync/status")).at("offline_drafts").as_int64(), 0);

    // B revokes A: A's exchanges with B fail from now on, the others go on.
    postJson(*s[1], "/api/sync/peers/revoke", json::object{{"device_id", ids[0]}});
    ASSERT_TRUE(waitFor([&] {
        return answerObject(s[0]->get("/api/sync/status")).at("message").as_string() ==
               "Synced (1/2 peers)";
    })) << s[0]->console();
    EXPECT_NE(s[0]->console().find("[--] Sync with server-1 failed: Peer server-1 unreachable"),
              std::string::npos);
}

TEST(SyncThreeServers, RandomEditsConvergeWithNoEditLost) {
    const unsigned seed = std::getenv("SYNC_SEED")
                              ? static_cast<unsigned>(std::stoul(std::getenv("SYNC_SEED")))
                              : 20261215u;  // fixed, so a CI run repeats; vary it by hand
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set SYNC_SEED to repeat)");
    std::mt19937 random(seed);
    SyncCluster c(3, syncConfig(true, "lww"));

    // Every edit appends a line of its own, so a later edit keeps the earlier ones and a lost
    // edit shows as a missing line.
    std::vector<std::string> lines;
    std::set<std::string> deletedDrafts;
    std::set<std::string> staleSaves;
    std::map<std::string, std::set<std::string>> linesOf;  // draft → its lines
    int created = 0;
    for (int op = 0; op < 240; ++op) {
        ServerProcess& server = c[random() % 3];
        auto drafts = draftsOf(server);
        std::vector<std::string> names;
        for (const auto& [name, text] : drafts) {
            if (name.find(".conflict.") == std::string::npos) names.push_back(name);
        }
        const unsigned roll = random() % 100;
        if (names.empty() || roll < 25) {
            const json::object reply =
                postJson(server, "/api/drafts/new",
                         json::object{{"title", "Idea " + std::to_string(created++)}});
            ASSERT_TRUE(reply.contains("filename"));
        } else if (roll < 95) {
            const std::string name = names[random() % names.size()];
            const std::string line = "edit " + std::to_string(op) + "\n";
            // The save sends the whole text: when a remote change landed between reading and
            // saving, the save itself replaced it (a person's stale save, not a sync fault).
            // Such drafts are told apart by anything besides this save entering the ledger.
            const std::int64_t before = maxSeqOf(server);
            std::string text;
            try {
                text = readFile(server.appDir() / "DRAFTS" / name) + line;
            } catch (const std::exception&) {
                continue;  // deleted by a sync since the listing: nothing to edit
            }
            server.post("/api/drafts/save",
                        toJson(json::object{{"filename", name}, {"content", text}}));
            if (maxSeqOf(server) != before + 1) staleSaves.insert(name);
            lines.push_back(line);
            linesOf[name].insert(line);
        } else {
            const std::string name = names[random() % names.size()];
            server.post("/api/drafts/delete", toJson(json::object{{"filename", name}}));
            deletedDrafts.insert(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    }
    ASSERT_TRUE(waitFor([&] { return c.sameDrafts(); }, 90s)) << c.differences();
    // Quiet now: a few more cycles change nothing.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(c.sameDrafts());

    std::string live;
    for (const auto& [name, text] : draftsOf(c[0])) live += text;
    std::string everywhere = live;
    for (std::size_t i = 0; i < 3; ++i) {
        for (const auto& text : textsUnder(c[i].appDir() / "_TRASH")) everywhere += text;
    }
    // The test above is coarse (any other entry recorded meanwhile counts); some drafts must
    // still be checked line by line.
    EXPECT_LT(staleSaves.size(), linesOf.size()) << staleSaves.size() << " stale saves";
    for (const auto& [name, draftLines] : linesOf) {
        if (staleSaves.count(name)) continue;
        for (const std::string& line : draftLines) {
            // Lines of drafts that someone deleted may sit in a trash; all others are live, in
            // the draft or in a conflict copy.
            const std::string& pool = deletedDrafts.count(name) ? everywhere : live;
            EXPECT_NE(pool.find(line), std::string::npos) << name << ": " << line;
        }
    }
}
