/*
 * Holds the SQL that builds the users database and runs it against an open connection. The
 * statements run in array order, tables first and then the indexes on them. Each one does nothing
 * when its table or index is already there, so the same call serves a new file and an existing
 * one.
 */
#include "users/users_schema.h"

namespace zephra {

namespace {

// IF NOT EXISTS looks at the name alone, so editing a column here changes new databases but not
// existing ones. Deleting a user cascades to memberships and sessions, while shares, comments, log
// rows and created groups refer to users without a cascade and block the delete; deactivateUser
// therefore keeps the row and clears active. SQLite applies these foreign keys only on a
// connection that has switched them on, as the UsersService constructor asks for. An index must
// come after its table, or its statement fails.
constexpr const char* kStatements[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        username TEXT UNIQUE NOT NULL,
        display_name TEXT,
        password_hash TEXT NOT NULL,
        salt TEXT NOT NULL,
        role TEXT NOT NULL DEFAULT 'viewer',
        created_at TEXT DEFAULT (datetime('now')),
        last_login TEXT,
        active INTEGER NOT NULL DEFAULT 1
    ))",
    R"(CREATE TABLE IF NOT EXISTS groups (
        id TEXT PRIMARY KEY,
        name TEXT UNIQUE NOT NULL,
        description TEXT,
        created_by TEXT,
        created_at TEXT DEFAULT (datetime('now')),
        FOREIGN KEY (created_by) REFERENCES users(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS group_members (
        group_id TEXT NOT NULL,
        user_id TEXT NOT NULL,
        added_at TEXT DEFAULT (datetime('now')),
        PRIMARY KEY (group_id, user_id),
        FOREIGN KEY (group_id) REFERENCES groups(id) ON DELETE CASCADE,
        FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE
    ))",
    R"(CREATE TABLE IF NOT EXISTS shares (
        id TEXT PRIMARY KEY,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        shared_by TEXT NOT NULL,
        shared_with_user TEXT,
        shared_with_group TEXT,
        permission TEXT NOT NULL DEFAULT 'view',
        created_at TEXT DEFAULT (datetime('now')),
        FOREIGN KEY (shared_by) REFERENCES users(id),
        FOREIGN KEY (shared_with_user) REFERENCES users(id),
        FOREIGN KEY (shared_with_group) REFERENCES groups(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS comments (
        id TEXT PRIMARY KEY,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        user_id TEXT NOT NULL,
        content TEXT NOT NULL,
        created_at TEXT DEFAULT (datetime('now')),
        updated_at TEXT DEFAULT (datetime('now')),
        parent_id TEXT,
        FOREIGN KEY (user_id) REFERENCES users(id),
        FOREIGN KEY (parent_id) REFERENCES comments(id) ON DELETE CASCADE
    ))",
    R"(CREATE TABLE IF NOT EXISTS activity_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id TEXT NOT NULL,
        action TEXT NOT NULL,
        entity_type TEXT,
        entity_id TEXT,
        details TEXT,
        created_at TEXT DEFAULT (datetime('now')),
        FOREIGN KEY (user_id) REFERENCES users(id)
    ))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
        token TEXT PRIMARY KEY,
        user_id TEXT NOT NULL,
        created_at TEXT DEFAULT (datetime('now')),
        expires_at TEXT NOT NULL,
        FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE
    ))",
    "CREATE INDEX IF NOT EXISTS idx_shares_entity ON shares (entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_comments_entity ON comments (entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_activity_created ON activity_log (created_at)",
    "CREATE INDEX IF NOT EXISTS idx_activity_user ON activity_log (user_id)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions (user_id)",
};

}  // namespace

void createUsersSchema(SQLite::Database& db) {
    // exec throws on the first statement that fails, and those before it stay in effect, as no
    // transaction is opened here. Running the whole list again then skips what exists and carries
    // on.
    for (const char* sql : kStatements) db.exec(sql);
}

}  // namespace zephra
