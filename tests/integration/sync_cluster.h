// Two or three real servers on loopback that sync with each other: each registers the others as
// sync peers with the "pair" message, plus helpers to read their drafts and ledgers and to wait
// for a condition.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json_util.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace zephra::test {

namespace json = boost::json;

// The configuration of a syncing server: ledger exchange every second.
inline std::string syncConfig(bool recordLocalEdits, const std::string& conflictMode = "lww",
                              const std::string& extraSync = "") {
    return R"({"mode": "hybrid", "sync_interval": 1, "auto_transcribe": false, "sync": {)"
           R"("record_local_edits": )" +
           std::string(recordLocalEdits ? "true" : "false") + R"(, "conflict_mode": ")" +
           conflictMode + "\"" + extraSync + "}}";
}

inline json::object answerObject(const HttpAnswer& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    json::value v = answer.json();
    return v.is_object() ? v.as_object() : json::object{};
}

inline json::object postJson(const ServerProcess& server, const std::string& target,
                             const json::value& body) {
    return answerObject(server.post(target, toJson(body)));
}

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Draft file name → text, for every regular file in DRAFTS (staged writes left out).
inline std::map<std::string, std::string> draftsOf(const ServerProcess& server) {
    std::map<std::string, std::string> drafts;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(server.appDir() / "DRAFTS", ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.front() == '.') continue;
        drafts[name] = readFile(e.path());
    }
    return drafts;
}

inline std::string deviceIdOf(const ServerProcess& server) {
    return std::string(answerObject(server.get("/api/sync/status")).at("device_id").as_string());
}

inline json::array ledgerOf(const ServerProcess& server) {
    return answerObject(server.get("/api/sync/ledger?limit=1000000")).at("entries").as_array();
}

// Registers `peer` as a sync peer of `server`; a port of 1 makes it unreachable.
inline void pairWith(const ServerProcess& server, const ServerProcess& peer,
                     std::uint16_t port = 0) {
    const json::object reply =
        postJson(server, "/api/sync/changes",
                 json::object{{"action", "pair"},
                              {"device_id", deviceIdOf(peer)},
                              {"device_name", "peer-" + std::to_string(peer.port())},
                              {"platform", "linux"},
                              {"token", peer.token()},
                              {"remote_host", "127.0.0.1"},
                              {"remote_port", port ? port : peer.port()}});
    EXPECT_EQ(reply.at("status").as_string(), "paired");
}

struct SyncCluster {
    std::vector<std::unique_ptr<ServerProcess>> servers;

    SyncCluster(int count, const std::string& config) {
        for (int i = 0; i < count; ++i) {
            ServerProcess::Options options;
            options.configJson = config;
            servers.push_back(std::make_unique<ServerProcess>(options));
        }
        pairAll();
    }

    ServerProcess& operator[](std::size_t i) { return *servers[i]; }

    void pairAll() {
        for (auto& a : servers) {
            for (auto& b : servers) {
                if (a != b) pairWith(*a, *b);
            }
        }
    }
    // Every server keeps its peers but cannot reach them (nor be reached) until pairAll.
    void cutAll() {
        for (auto& a : servers) {
            for (auto& b : servers) {
                if (a != b) pairWith(*a, *b, 1);
            }
        }
    }
    bool sameDrafts() {
        const auto first = draftsOf(*servers[0]);
        for (auto& s : servers) {
            if (draftsOf(*s) != first) return false;
        }
        return true;
    }
};

}  // namespace zephra::test
