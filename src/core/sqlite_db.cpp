#include "core/sqlite_db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zephra {

namespace {

void createPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == EEXIST) return;
    throw std::runtime_error(
        fmt::format("Cannot create database file '{}': {}", path.string(), std::strerror(errno)));
}

}  // namespace

std::unique_ptr<SQLite::Database> openDatabase(const std::filesystem::path& path,
                                               const DatabaseOptions& options) {
    if (options.privateFile) createPrivateFile(path);
    auto db = std::make_unique<SQLite::Database>(path.string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    if (options.synchronousNormal) db->exec("PRAGMA synchronous=NORMAL");
    if (options.foreignKeys) db->exec("PRAGMA foreign_keys=ON");
    return db;
}

}  // namespace zephra
