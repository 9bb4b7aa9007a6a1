// Drafts changed in a server's folder by another program (here: the test itself, writing the
// files) reach its peers with sync.record_local_edits on: written, rewritten the way editors do,
// moved, removed, and a thousand copied in at once; and what a server wrote itself, such as a
// peer's entry it applied, never comes back as a folder edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "sync_cluster.h"

using namespace zephra;
using namespace zephra::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path draftsDir(const ServerProcess& s) {
    return s.appDir() / "DRAFTS";
}

// Entries of the server's ledger about the draft, by origin device.
std::map<std::string, int> entriesByOrigin(const ServerProcess& s, const std::string& id) {
    std::map<std::string, int> out;
    for (const auto& e : ledgerOf(s)) {
        if (e.at("entity_id") == json::value(id)) ++out[std::string(e.at("device_id").as_string())];
    }
    return out;
}

}  // namespace

TEST(SyncFolderEdits, FilesChangedByAnotherProgramReachEveryPeer) {
    SyncCluster c(3, syncConfig(true));
    const fs::path a = draftsDir(c[0]);
    fs::create_directories(a);
    auto onPeers = [&](const std::function<bool(const std::map<std::string, std::string>&)>& ok) {
        for (int i : {1, 2}) {
            if (!waitFor([&] { return ok(draftsOf(c[i])); })) {
                ADD_FAILURE() << "server " << i << "\n" << c.differences();
                return false;
            }
        }
        return true;
    };
    writeFileAtomic(a / "walk.md", "# Walk\n");
    ASSERT_TRUE(
        onPeers([](const auto& d) { return d.count("walk.md") && d.at("walk.md") == "# Walk\n"; }));

    // An editor's save: temporary file, renamed over the draft.
    writeFileAtomic(a / "walk.md.tmp", "# Walk, longer\n");
    fs::rename(a / "walk.md.tmp", a / "walk.md");
    ASSERT_TRUE(onPeers(
        [](const auto& d) { return d.count("walk.md") && d.at("walk.md") == "# Walk, longer\n"; }));

    fs::rename(a / "walk.md", a / "hike.md");
    ASSERT_TRUE(onPeers([](const auto& d) {
        return !d.count("walk.md") && d.count("hike.md") && d.at("hike.md") == "# Walk, longer\n";
    }));
    fs::remove(a / "hike.md");
    ASSERT_TRUE(onPeers([](const auto& d) { return !d.count("hike.md"); }));
    for (int i : {1, 2}) {
        EXPECT_EQ(readFile(c[i].appDir() / "_TRASH" / "hike.md"), "# Walk, longer\n");
    }

    // Several cycles on: each change is one entry of A's, and the peers that applied them
    // recorded nothing of their own for those drafts (no echo of their own writes).
    std::this_thread::sleep_for(3s);
    const std::string idA = deviceIdOf(c[0]);
    EXPECT_EQ(entriesByOrigin(c[0], "walk.md"), (std::map<std::string, int>{{idA, 3}}));
    EXPECT_EQ(entriesByOrigin(c[0], "hike.md"), (std::map<std::string, int>{{idA, 2}}));
    for (int i : {1, 2}) {
        EXPECT_EQ(entriesByOrigin(c[i], "walk.md"), (std::map<std::string, int>{{idA, 3}}))
            << "server " << i;
        EXPECT_EQ(entriesByOrigin(c[i], "hike.md"), (std::map<std::string, int>{{idA, 2}}))
            << "server " << i;
    }
}

TEST(SyncFolderEdits, AThousandFilesCopiedInAtOnceTravelAsAThousandEntries) {
    SyncCluster c(2, syncConfig(true));
    const fs::path staging = c[0].appDir() / "staging";
    fs::create_directories(staging);
    fs::create_directories(draftsDir(c[0]));
    for (int i = 0; i < 1000; ++i) {
        writeFileAtomic(staging / ("bulk-" + std::to_string(i) + ".md"),
                        "# Bulk " + std::to_string(i) + "\n", 0644, Flush::later);
    }
    for (const auto& e : fs::directory_iterator(staging)) {
        fs::rename(e.path(), draftsDir(c[0]) / e.path().filename());
    }
    auto bulkOn = [](const ServerProcess& s) {
        std::size_t n = 0;
        for (const auto& [name, text] : draftsOf(s)) n += name.rfind("bulk-", 0) == 0;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return bulkOn(c[1]) == 1000u; }, 90s)) << bulkOn(c[1]);
    std::this_thread::sleep_for(2s);
    for (int i : {0, 1}) {
        std::size_t entries = 0;
        for (const auto& e : ledgerOf(c[i])) {
            entries += std::string_view(e.at("entity_id").as_string()).rfind("bulk-", 0) == 0;
        }
        EXPECT_EQ(entries, 1000u) << "server " << i;
    }
}

TEST(SyncFolderEdits, WithoutRecordingLocalEditsFolderChangesStayLocal) {
    SyncCluster c(2, syncConfig(false));
    fs::create_directories(draftsDir(c[0]));
    writeFileAtomic(draftsDir(c[0]) / "mine.md", "# Mine\n");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(draftsOf(c[1]).count("mine.md"), 0u);
    EXPECT_TRUE(entriesByOrigin(c[0], "mine.md").empty());
}
