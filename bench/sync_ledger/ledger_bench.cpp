// Records ledger entries and reads them back in pages through SyncLedger, and does the same
// inserts and reads with plain SQLite statements (one prepared INSERT, one transaction per page,
// one prepared SELECT per page) on a file with the same table; prints both and their ratio.
// Rounds alternate between the two so a shared machine's changing load weighs on both alike.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "core/time_format.h"
#include "sync/sync_ledger.h"
#include "sync/sync_schema.h"

using namespace zephra;
namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// The insert loops run kEntries / kPage whole pages, here 10000 / 500 = 20, so kEntries must be a
// multiple of kPage. With a remainder, fewer rows would be written than the read check expects and
// the run would exit with code 2.
constexpr int kEntries = 10000;
constexpr int kPage = 500;
// An odd count lets median() return a true middle value: with 7 rounds it is the fourth smallest.
constexpr int kRounds = 7;

// Milliseconds from one round of one side; the total is the sum of the two timed spans and leaves
// out opening the database.
struct Timing {
    double insertMs = 0;
    double readMs = 0;
    double total() const { return insertMs + readMs; }
};

std::string contentFor(int i) {
    return fmt::format(
        "# Idea {}\n\n**Status:** Draft\n\nSome text of a draft, about two hundred "
        "bytes long, so that the metadata has the size of a short note. {}\n",
        i, std::string(60, 'x'));
}

// Names repeat after 700 entries, so entries 0 and 700 both belong to IDEA_0.md. The 10000 entries
// thus spread over 700 entities with 14 or 15 entries each.
std::string entityFor(int i) {
    return fmt::format("IDEA_{}.md", i % 700);
}

// Expects dir to exist and to hold no ledger.db from an earlier round, because leftover rows would
// raise the count checked at the end. The ledger is opened before the clock starts.
Timing runLedger(const fs::path& dir) {
    const fs::path file = dir / "ledger.db";
    Timing t;
    SyncLedger ledger(file);
    auto start = std::chrono::steady_clock::now();
    for (int page = 0; page < kEntries / kPage; ++page) {
        // One transaction covers a whole page, the same grouping as in runPlain, so both sides
        // commit 20 times.
        auto tx = ledger.transaction();
        for (int i = page * kPage; i < (page + 1) * kPage; ++i) {
            ledger.recordSyncEntry("update", entityFor(i), "draft", {{"content", contentFor(i)}},
                                   std::string("1234_1700000000000"), 200);
        }
        tx.commit();
    }
    t.insertMs = Ms(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    // Paging goes by sequence number: each call asks for entries after the last one seen. The
    // 10000 entries take 20 full pages, and a 21st call that comes back empty ends the loop.
    std::int64_t after = 0;
    std::size_t seen = 0;
    for (;;) {
        const auto rows = ledger.getLedgerAfter(after, kPage);
        if (rows.empty()) break;
        seen += rows.size();
        after = rows.back().at("seq").as_int64();
    }
    t.readMs = Ms(std::chrono::steady_clock::now() - start).count();
    // A short or long read makes the timings meaningless, so the program stops with code 2,
    // distinct from the 1 that main returns for a missed goal.
    if (seen != kEntries) {
        fmt::print(stderr, "ledger read {} entries, expected {}\n", seen, kEntries);
        std::exit(2);
    }
    return t;
}

// Owns a copy of each column, so the plain read also pays for building its rows in memory. Field
// order must follow the table's column order, since the rows are filled by position from SELECT *.
struct PlainRow {
    std::int64_t seq;
    std::string deviceId, entityType, entityId, action, timestamp, checksum;
    std::int64_t sizeBytes;
    std::string metadata, syncedTo;
};

Timing runPlain(const fs::path& dir) {
    const fs::path file = dir / "plain.db";
    Timing t;
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA foreign_keys=ON");
    sync_schema::createLedgerTables(db);
    const std::string device = "6f1c1f0e-3b5e-4c1e-9a57-0d1c2b3a4f5e";
    auto start = std::chrono::steady_clock::now();
    // Prepared once, after the clock has started, so the cost of compiling the statement counts
    // towards the insert time.
    SQLite::Statement insert(
        db,
        "INSERT INTO sync_ledger (device_id, entity_type, entity_id, action, timestamp, checksum, "
        "size_bytes, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int page = 0; page < kEntries / kPage; ++page) {
        SQLite::Transaction tx(db);
        for (int i = page * kPage; i < (page + 1) * kPage; ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this must come before the binds.
            insert.reset();
            insert.bind(1, device);
            insert.bind(2, "draft");
            insert.bind(3, entityFor(i));
            insert.bind(4, "update");
            // The timestamp and the JSON text below are produced for each row inside the timed
            // loop, as part of the cost of recording an entry.
            insert.bind(5, isoUtcMillis(Clock::now()));
            insert.bind(6, "1234_1700000000000");
            insert.bind(7, 200);
            insert.bind(8, toJson(json::object{{"content", contentFor(i)}}));
            insert.exec();
        }
        // Without the commit, the Transaction destructor would roll the page back.
        tx.commit();
    }
    t.insertMs = Ms(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    SQLite::Statement select(db,
                             "SELECT * FROM sync_ledger WHERE seq > ? ORDER BY seq ASC LIMIT ?");
    std::int64_t after = 0;
    std::size_t seen = 0;
    for (;;) {
        // Reuses the one compiled SELECT for each page; the reset rewinds it so that the new
        // cursor value can be bound.
        select.reset();
        select.bind(1, after);
        select.bind(2, kPage);
        std::vector<PlainRow> rows;
        while (select.executeStep()) {
            rows.push_back({select.getColumn(0).getInt64(), select.getColumn(1).getString(),
                            select.getColumn(2).getString(), select.getColumn(3).getString(),
                            select.getColumn(4).getString(), select.getColumn(5).getString(),
                            select.getColumn(6).getString(), select.getColumn(7).getInt64(),
                            select.getColumn(8).getString(), select.getColumn(9).getString()});
        }
        if (rows.empty()) break;
        seen += rows.size();
        after = rows.back().seq;
    }
    t.readMs = Ms(std::chrono::steady_clock::now() - start).count();
    if (seen != kEntries) {
        fmt::print(stderr, "plain read {} entries, expected {}\n", seen, kEntries);
        std::exit(2);
    }
    return t;
}

// Takes its own copy because sorting reorders the samples. The vector must not be empty; for an
// even count it would return the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    // The process id keeps runs that share a base directory from deleting each other's files.
    const fs::path dir = base / fmt::format("zephra-ledger-bench-{}", ::getpid());
    std::vector<double> li, lr, lt, pi, pr, pt;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with empty databases, so no round reads or extends the rows of the one
        // before.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Alternate which side goes first.
        Timing ledger, plain;
        if (round % 2 == 0) {
            ledger = runLedger(dir);
            plain = runPlain(dir);
        } else {
            plain = runPlain(dir);
            ledger = runLedger(dir);
        }
        li.push_back(ledger.insertMs);
        lr.push_back(ledger.readMs);
        lt.push_back(ledger.total());
        pi.push_back(plain.insertMs);
        pr.push_back(plain.readMs);
        pt.push_back(plain.total());
    }
    fs::remove_all(dir);
    fmt::print("{} entries, pages of {}, median of {} rounds\n", kEntries, kPage, kRounds);
    fmt::print("                 insert ms    read ms   total ms\n");
    fmt::print("SyncLedger      {:10.1f} {:10.1f} {:10.1f}\n", median(li), median(lr), median(lt));
    fmt::print("plain SQLite    {:10.1f} {:10.1f} {:10.1f}\n", median(pi), median(pr), median(pt));
    // Compares the medians of the per-round totals. These can come from different rounds than the
    // insert and read medians, so the printed columns need not add up exactly.
    const double ratio = median(lt) / median(pt);
    fmt::print("ratio insert {:.2f}, read {:.2f}, total {:.2f} (goal total <= 1.50) {}\n",
               median(li) / median(pi), median(lr) / median(pr), ratio,
               ratio <= 1.5 ? "PASS" : "FAIL");
    // The exit code carries the verdict for scripts: medians of 150 ms against 100 ms give 1.5 and
    // still pass.
    return ratio <= 1.5 ? 0 : 1;
}
