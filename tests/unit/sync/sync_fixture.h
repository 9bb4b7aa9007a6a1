// A sync installation in a temporary folder for the sync tests: configuration, ledger on a real
// SQLite file, the folders remote changes land in, an HTTP client and the applier, plus a peer.
#pragma once

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/fs.h"
#include "net/http_client.h"
#include "support/temp_dir.h"
#include "sync/remote_applier.h"
#include "sync/sync_ledger.h"

namespace zephra::test {

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SyncFixture {
    TempDir dir;
    AppConfig config{dir.path()};
    std::unique_ptr<SyncLedger> ledger;
    boost::asio::io_context io;
    HttpClient http{io.get_executor(), "sync-test"};
    std::unique_ptr<RemoteApplier> applier;
    SyncPeer peer;

    explicit SyncFixture(const std::string& conflictMode = "") {
        config.load();
        if (!conflictMode.empty()) {
            config.update(boost::json::object{
                {"sync", boost::json::object{{"conflict_mode", conflictMode}}}});
        }
        reopen();
        peer.deviceId = "peer-device";
        peer.deviceName = "Peer";
        peer.host = "127.0.0.1";
        peer.port = 1;
        peer.token = "peer-token";
    }

    // Opens the ledger and applier again on the same files, as a restart does.
    void reopen() {
        applier.reset();
        ledger.reset();
        ledger = std::make_unique<SyncLedger>(dir.path() / "sync_ledger.db");
        ideas::IdeaStore store(config, dir.path(), dir.path());
        applier = std::make_unique<RemoteApplier>(*ledger, config, SyncFolders::of(store), http);
    }

    std::filesystem::path drafts() const { return dir.path() / "DRAFTS"; }
    std::filesystem::path draft(const std::string& name) const { return drafts() / name; }
    void writeDraft(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(draft(name).parent_path());
        writeFileAtomic(draft(name), text);
    }
    std::optional<std::string> readDraft(const std::string& name) const {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(draft(name), ec)) return std::nullopt;
        return readFile(draft(name));
    }

    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        auto future = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
        io.restart();
        io.run();
        return future.get();
    }

    // A pulled ledger entry as a peer sends it.
    static boost::json::object entry(const std::string& type, const std::string& id,
                                     const std::string& action, const std::string& timestamp,
                                     const boost::json::object& metadata = {},
                                     const std::string& device = "peer-device",
                                     std::int64_t seq = 7) {
        return {{"seq", seq},       {"device_id", device},   {"entity_type", type},
                {"entity_id", id},  {"action", action},      {"timestamp", timestamp},
                {"checksum", "rc"}, {"size_bytes", nullptr}, {"metadata", toJsonText(metadata)},
                {"synced_to", "{}"}};
    }
    static std::string toJsonText(const boost::json::object& o) {
        return boost::json::serialize(o);
    }
};

}  // namespace zephra::test
