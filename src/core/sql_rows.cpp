/*
 * Converts SQLite results to JSON objects, maps optional texts to and from NULL, and creates
 * private database files. allRows and firstRow advance the statement and hand its current row to
 * rowToObject, which does no stepping itself. A caller using rowToObject or optionalText directly
 * must therefore have stepped to a row first.
 */
#include "core/sql_rows.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zephra::sql {

json::object rowToObject(SQLite::Statement& statement) {
    json::object row;
    const int count = statement.getColumnCount();
    row.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SQLite::Column column = statement.getColumn(i);
        json::value value;
        switch (column.getType()) {
            case SQLITE_INTEGER:
                value = column.getInt64();
                break;
            case SQLITE_FLOAT:
                value = column.getDouble();
                break;
            case SQLITE_NULL:
                value = nullptr;
                break;
            default:
                // TEXT and BLOB both land here; a BLOB's bytes are copied unchanged, so the string
                // need not be valid UTF-8.
                value = column.getString();
                break;
        }
        // Columns sharing a name share one key, and the last value wins; joins need aliases to
        // keep both.
        row[column.getName()] = std::move(value);
    }
    return row;
}

std::vector<json::object> allRows(SQLite::Statement& statement) {
    std::vector<json::object> rows;
    while (statement.executeStep()) rows.push_back(rowToObject(statement));
    return rows;
}

std::optional<json::object> firstRow(SQLite::Statement& statement) {
    if (!statement.executeStep()) return std::nullopt;
    json::object row = rowToObject(statement);
    // Ends the unfinished query, so it holds no read lock and the statement can run again; its
    // bindings stay.
    statement.reset();
    return row;
}

// SQLite parameter indexes start at 1, whereas the column index of optionalText starts at 0.
void bindOptional(SQLite::Statement& statement, int index,
                  const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

std::optional<std::string> optionalText(SQLite::Statement& statement, int index) {
    SQLite::Column column = statement.getColumn(index);
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

void createPrivateFile(const std::filesystem::path& path) {
    // O_EXCL makes creation fail on an existing path, so 0600 applies just to a file made here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == EEXIST) return;
    throw std::runtime_error(
        fmt::format("Cannot create database file '{}': {}", path.string(), std::strerror(errno)));
}

}  // namespace zephra::sql
