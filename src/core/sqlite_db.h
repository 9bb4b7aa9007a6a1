// Opening the system's SQLite databases one way: created when missing, write-ahead log on, and
// the per-database choices (foreign keys, NORMAL sync, a file readable by its owner only) stated
// by the caller. The job queue, the users store and the sync ledger open through here.
#pragma once

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>

namespace zephra {

struct DatabaseOptions {
    bool foreignKeys = false;
    // NORMAL: a commit in WAL mode needs no flush; a process crash loses nothing, a power cut at
    // most the last commits.
    bool synchronousNormal = false;
    // Creates the file with mode 0600 before SQLite opens it (databases holding secrets).
    bool privateFile = false;
};

// Opens (creating when missing) the database at path; throws with the path when it cannot.
std::unique_ptr<SQLite::Database> openDatabase(const std::filesystem::path& path,
                                               const DatabaseOptions& options = {});

}  // namespace zephra
