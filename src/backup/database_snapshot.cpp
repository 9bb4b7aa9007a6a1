#include "backup/database_snapshot.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zephra::backup {

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

}  // namespace

bool isSqliteDatabase(const fs::path& file) {
    static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
    std::ifstream in(file, std::ios::binary);
    std::array<char, sizeof kMagic> head{};
    if (!in.read(head.data(), head.size())) return false;
    return std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

void snapshotDatabase(const fs::path& source, const fs::path& target) {
    auto fail = [&](sqlite3* db, std::string_view what) {
        throw std::runtime_error(fmt::format("Cannot copy the database {}: {} ({})",
                                             source.string(), what,
                                             db ? sqlite3_errmsg(db) : "out of memory"));
    };
    Connection from;
    // Read-write without create: a WAL database's reader needs its shared-memory file.
    if (sqlite3_open_v2(source.c_str(), &from.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(from.db, "open");
    sqlite3_busy_timeout(from.db, 10000);
    Connection to;
    if (sqlite3_open_v2(target.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        fail(to.db, "create the copy");
    sqlite3_backup* copy = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!copy) fail(to.db, "start");
    // One step copies every page inside one read transaction: one committed state, and writers
    // (write-ahead log) go on meanwhile.
    int rc;
    do {
        rc = sqlite3_backup_step(copy, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE) fail(to.db, "copy");
    // The copy is a plain rollback-journal file: no -wal or -shm beside it.
    char* err = nullptr;
    if (sqlite3_exec(to.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : "";
        sqlite3_free(err);
        throw std::runtime_error(
            fmt::format("Cannot copy the database {}: {}", source.string(), why));
    }
}

}  // namespace zephra::backup
