// Reading SQLite rows as JSON objects (column name → value, in column order) and binding optional
// texts, for the statements of every store (users, sync ledger).
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephra::sql {

namespace json = boost::json;

// The current row: TEXT → string, INTEGER → integer, REAL → number, NULL → null, BLOB → string.
json::object rowToObject(SQLite::Statement& statement);

// Steps through every remaining row.
std::vector<json::object> allRows(SQLite::Statement& statement);

// The first row, or nothing.
std::optional<json::object> firstRow(SQLite::Statement& statement);

// Binds the text, or NULL when absent.
void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::string>& value);

// A column's text, or nothing when it is NULL.
std::optional<std::string> optionalText(SQLite::Statement& statement, int index);

// Creates the database file readable by its owner only (SQLite gives its WAL and shared-memory
// files the same mode); an existing file is left as it is. Throws when it cannot be created.
void createPrivateFile(const std::filesystem::path& path);

}  // namespace zephra::sql
