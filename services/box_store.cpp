/*
 * Keeps text keys and values in one SQLite table, which the constructor opens and creates and the
 * other methods reach through the same connection. Each call prepares, binds and runs its own
 * statement, so none outlives its call.
 */
#include "services/box_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>

namespace zephra::services {

Box::Box(const QString& folder, const QString& name) {
    const QString file = QDir(folder).filePath(name + QStringLiteral(".sqlite"));
    db_ = std::make_unique<SQLite::Database>(file.toStdString(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Set before the journal switch, which may itself need a lock: a locked file is retried for up
    // to 2000 ms before a statement fails.
    db_->exec("PRAGMA busy_timeout = 2000");
    // One fsync per write (rollback journals take several); a write is still durable once done.
    db_->exec("PRAGMA journal_mode = WAL");
    db_->exec("CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

// Defined here because unique_ptr needs the complete SQLite::Database type to delete it.
Box::~Box() = default;

std::optional<QString> Box::get(const QString& key) const {
    SQLite::Statement query(*db_, "SELECT value FROM entries WHERE key = ?");
    query.bind(1, key.toStdString());
    if (!query.executeStep()) return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
}

void Box::put(const QString& key, const QString& value) {
    // The primary key makes a repeated key replace its row, so count() stays the same.
    SQLite::Statement query(*db_, "INSERT OR REPLACE INTO entries (key, value) VALUES (?, ?)");
    query.bind(1, key.toStdString());
    query.bind(2, value.toStdString());
    query.exec();
}

void Box::remove(const QString& key) {
    SQLite::Statement query(*db_, "DELETE FROM entries WHERE key = ?");
    query.bind(1, key.toStdString());
    query.exec();
}

bool Box::contains(const QString& key) const {
    SQLite::Statement query(*db_, "SELECT 1 FROM entries WHERE key = ?");
    query.bind(1, key.toStdString());
    return query.executeStep();
}

QStringList Box::keys() const {
    // SQLite's default BINARY collation orders UTF-8 text by bytes, which is ascending order of
    // the keys' code points.
    SQLite::Statement query(*db_, "SELECT key FROM entries ORDER BY key ASC");
    QStringList keys;
    while (query.executeStep()) keys << QString::fromStdString(query.getColumn(0).getString());
    return keys;
}

int Box::count() const {
    SQLite::Statement query(*db_, "SELECT COUNT(*) FROM entries");
    // COUNT yields one row even for an empty table, so column 0 can be read without checking the
    // step.
    query.executeStep();
    return query.getColumn(0).getInt();
}

}  // namespace zephra::services
