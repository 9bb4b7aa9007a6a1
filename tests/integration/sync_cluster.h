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
#include <set>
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
        // A draft a running exchange moves away between the listing and the read is not there.
        try {
            drafts[name] = readFile(e.path());
        } catch (const std::exception&) {
        }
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
    // Which drafts differ between the first server and the others (for failure messages).
    // What differs between server 0 and the others, and each server's ledger history of every
    // draft that differs, so a failure can be followed.
    std::string differences() {
        std::string out;
        std::set<std::string> names;
        const auto first = draftsOf(*servers[0]);
        for (std::size_t i = 1; i < servers.size(); ++i) {
            const auto other = draftsOf(*servers[i]);
            for (const auto& [name, text] : first) {
                auto it = other.find(name);
                if (it == other.end()) {
                    out += "server " + std::to_string(i) + " lacks " + name + "\n";
                    names.insert(name);
                } else if (it->second != text) {
                    out += "server " + std::to_string(i) + " differs on " + name + ": [" +
                           it->second + "] vs [" + text + "]\n";
                    names.insert(name);
                }
            }
            for (const auto& [name, text] : other) {
                if (!first.count(name)) {
                    out += "server " + std::to_string(i) + " has " + name + "\n";
                    names.insert(name);
                }
            }
        }
        for (std::size_t i = 0; i < servers.size(); ++i) {
            out += "server " + std::to_string(i) + " is " + deviceIdOf(*servers[i]) + "\n";
            for (const json::value& v : ledgerOf(*servers[i])) {
                const json::object& e = v.as_object();
                const std::string id(e.at("entity_id").as_string());
                if (!names.count(id)) continue;
                out += "  " + std::to_string(i) + ": seq " + json::serialize(e.at("seq")) + " " +
                       id + " " + json::serialize(e.at("action")) + " from " +
                       json::serialize(e.at("device_id")) + " at " +
                       json::serialize(e.at("timestamp")) + "\n";
            }
        }
        return out;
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
