// Crash safety of applying remote draft updates: a child process applies a batch of pushed
// updates and is killed with SIGKILL part-way; after reopening, every draft holds its whole old
// or whole new text, the database passes its integrity check, and the drafts holding new text
// are exactly the ones the ledger recorded as applied.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <set>
#include <thread>

#include "core/app_config.h"
#include "core/fs.h"
#include "net/http_client.h"
#include "support/temp_dir.h"
#include "sync/remote_applier.h"
#include "sync/sync_ledger.h"

using namespace zephra;
using zephra::test::TempDir;
namespace json = boost::json;

namespace {

constexpr int kDrafts = 150;

std::string name(int i) {
    return "DRAFT_" + std::to_string(i) + ".md";
}
std::string text(const std::string& tag, int i) {
    // Large enough that a write is more than one disk block.
    std::string line = tag + " text of draft " + std::to_string(i) + "\n";
    std::string s;
    while (s.size() < 48 * 1024) s += line;
    return s;
}

struct Installation {
    AppConfig config;
    SyncLedger ledger;
    boost::asio::io_context io;
    HttpClient http{io.get_executor(), "crash-test"};
    RemoteApplier applier;

    explicit Installation(const std::filesystem::path& dir)
        : config(dir),
          ledger(dir / "sync_ledger.db"),
          applier(ledger, config,
                  SyncFolders::of(ideas::IdeaStore((config.load(), config), dir, dir)), http) {}
};

// Child: applies the whole batch, then exits. Killed part-way by the parent.
[[noreturn]] void applyBatch(const std::filesystem::path& dir, int readyFd) {
    try {
        Installation inst(dir);
        const char ready = 'r';
        if (::write(readyFd, &ready, 1) != 1) ::_exit(3);
        for (int i = 0; i < kDrafts; ++i) {
            json::object entry{{"action", "update"},
                               {"entity_type", "draft"},
                               {"entity_id", name(i)},
                               {"metadata", json::object{{"content", text("new", i)}}}};
            inst.applier.applyPushedEntry(entry, "sender-device");
        }
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

struct Outcome {
    int applied = 0;
    bool killed = false;
};

Outcome runOnce(std::chrono::milliseconds killAfter) {
    TempDir dir;
    {
        Installation inst(dir.path());
        std::filesystem::create_directories(dir.path() / "DRAFTS");
        // The old texts were exchanged with the sender before.
        std::vector<std::int64_t> seqs;
        for (int i = 0; i < kDrafts; ++i) {
            writeFileAtomic(dir.path() / "DRAFTS" / name(i), text("old", i));
            seqs.push_back(inst.ledger.recordSyncEntry("update", name(i), "draft",
                                                       {{"content", text("old", i)}}));
        }
        inst.ledger.markLedgerBatchSyncedTo(seqs, "sender-device");
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        applyBatch(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    char ready = 0;
    EXPECT_EQ(::read(fds[0], &ready, 1), 1);
    ::close(fds[0]);
    std::this_thread::sleep_for(killAfter);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.killed = WIFSIGNALED(status);
    if (!outcome.killed) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // Reopening finishes or discards what the kill interrupted.
    Installation inst(dir.path());
    {
        SQLite::Database raw((dir.path() / "sync_ledger.db").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(raw.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
    std::set<std::string> recorded;
    for (const auto& row : inst.ledger.getLedgerAfter(0, 100000)) {
        if (row.at("device_id").as_string() == "sender-device") {
            recorded.insert(std::string(row.at("entity_id").as_string()));
        }
    }
    std::set<std::string> updated;
    for (int i = 0; i < kDrafts; ++i) {
        const std::string content = readFile(dir.path() / "DRAFTS" / name(i));
        if (content == text("new", i)) {
            updated.insert(name(i));
        } else {
            EXPECT_EQ(content, text("old", i)) << name(i) << " is neither whole old nor whole new";
        }
    }
    EXPECT_EQ(updated, recorded);
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "DRAFTS")) {
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
    outcome.applied = static_cast<int>(updated.size());
    return outcome;
}

}  // namespace

TEST(SyncCrash, KillDuringABatchOfRemoteDraftUpdatesLeavesWholeFilesAgreeingWithTheLedger) {
    int midBatchKills = 0;
    for (int delay : {5, 30, 80, 200, 500, 1000, 2000}) {
        const Outcome o = runOnce(std::chrono::milliseconds(delay));
        if (o.killed && o.applied > 0 && o.applied < kDrafts) ++midBatchKills;
        if (midBatchKills >= 3) break;
    }
    // Otherwise the batch finished before every kill (or none got going) and nothing was shown.
    EXPECT_GE(midBatchKills, 1);
}
