#include "core/sqlite_db.h"

#include "core/sql_rows.h"

namespace zephra {

std::unique_ptr<SQLite::Database> openDatabase(const std::filesystem::path& path,
                                               const DatabaseOptions& options) {
    // Must precede the open, since SQLite would otherwise create the file with its own default
    // mode.
    if (options.privateFile) sql::createPrivateFile(path);
    auto db = std::make_unique<SQLite::Database>(path.string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    // Unlike WAL mode, which the database file remembers, this and foreign_keys belong to the
    // connection and must be set at each open.
    if (options.synchronousNormal) db->exec("PRAGMA synchronous=NORMAL");
    if (options.foreignKeys) db->exec("PRAGMA foreign_keys=ON");
    return db;
}

}  // namespace zephra
