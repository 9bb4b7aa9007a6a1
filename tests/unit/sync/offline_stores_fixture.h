// A data folder with its idea store and a real ledger file, and the console lines written while
// a test runs, for the offline capture queue and offline draft tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/log.h"
#include "ideas/idea_store.h"
#include "support/temp_dir.h"
#include "sync/sync_ledger.h"

namespace zephra::test {

struct OfflineStoresFixture {
    TempDir dir;
    AppConfig config{dir.path()};
    std::unique_ptr<ideas::IdeaStore> store;
    std::unique_ptr<SyncLedger> ledger;
    std::vector<std::string> lines;
    std::mutex linesMutex;

    OfflineStoresFixture() {
        config.load();
        store = std::make_unique<ideas::IdeaStore>(config, dir.path(), dir.path());
        store->createFolders();
        ledger = std::make_unique<SyncLedger>(dir.path() / "sync_ledger.db");
        setLogSink([this](LogStream, std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
    }
    ~OfflineStoresFixture() { setLogSink({}); }

    bool logged(const std::string& line) {
        std::lock_guard lock(linesMutex);
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

}  // namespace zephra::test
