// A consistent copy of a live SQLite database, taken with SQLite's online backup while other
// connections (the running server) keep reading and writing it.
#pragma once

#include <filesystem>
#include <string_view>

namespace zephra::backup {

namespace fs = std::filesystem;

// True when the file starts with SQLite's header ("SQLite format 3").
bool isSqliteDatabase(const fs::path& file);

// Writes the database at source, as one committed state, into the new file target. Throws
// std::runtime_error naming source when it cannot.
void snapshotDatabase(const fs::path& source, const fs::path& target);

}  // namespace zephra::backup
