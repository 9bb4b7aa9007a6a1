/*
 * Lays out the SQLite file that the ledger and the dead-letter queue share, with one function for
 * each, so either connection can make its own tables without the other. The statements all carry
 * IF NOT EXISTS, so both functions can run at each start. Rows name what they are about by the
 * pair entity_type and entity_id, and that pair is indexed in changes, sync_ledger and
 * dead_letter_queue.
 */
#include "sync/sync_schema.h"

namespace zephra::sync_schema {

// No transaction is opened here, so unless the caller holds one, a failure midway keeps the tables
// made so far and the next call adds the rest. A column added to a text below reaches new files
// only: an existing table is skipped whatever its columns are, and needs an ALTER TABLE.
void createLedgerTables(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS device ("
        "device_id TEXT PRIMARY KEY, "
        "device_name TEXT NOT NULL, "
        "platform TEXT NOT NULL, "
        "created_at TEXT DEFAULT (datetime('now')))");
    db.exec(
        "CREATE TABLE IF NOT EXISTS changes ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "device_id TEXT NOT NULL, "
        "timestamp TEXT NOT NULL, "
        "action TEXT NOT NULL, "
        "entity_type TEXT NOT NULL, "
        "entity_id TEXT NOT NULL, "
        "data_hash TEXT, "
        "metadata TEXT, "
        "synced_to TEXT DEFAULT '{}')");
    db.exec("CREATE INDEX IF NOT EXISTS idx_changes_timestamp ON changes (timestamp)");
    // The last content recorded for a draft is looked up by entity for every entry applied.
    db.exec("CREATE INDEX IF NOT EXISTS idx_changes_entity ON changes (entity_type, entity_id)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS peers ("
        "device_id TEXT PRIMARY KEY, "
        "device_name TEXT NOT NULL, "
        "host TEXT NOT NULL, "
        "port INTEGER NOT NULL DEFAULT 8004, "
        "auth_token TEXT NOT NULL, "
        "last_sync TEXT, "
        "is_parent INTEGER DEFAULT 0, "
        "status TEXT DEFAULT 'paired')");
    // AUTOINCREMENT keeps a seq from being given out again, even after the highest row is deleted.
    // getLedgerAfter reads on from a seq, so a reused number would be passed over by a reader
    // already beyond it. synced_to is a JSON object from peer device id to the time it was marked.
    db.exec(
        "CREATE TABLE IF NOT EXISTS sync_ledger ("
        "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "device_id TEXT NOT NULL, "
        "entity_type TEXT NOT NULL, "
        "entity_id TEXT NOT NULL, "
        "action TEXT NOT NULL, "
        "timestamp TEXT NOT NULL, "
        "checksum TEXT, "
        "size_bytes INTEGER, "
        "metadata TEXT, "
        "synced_to TEXT DEFAULT '{}')");
    // The index ends in the rowid, which is seq here, so the latest entry of one entity (ORDER BY
    // seq DESC LIMIT 1 in hasIdenticalEntry) is found without a sort.
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_sync_ledger_entity ON sync_ledger (entity_type, "
        "entity_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_sync_ledger_device ON sync_ledger (device_id)");
    // held_deletions and conflict_sides refer to id. With foreign keys on, the conflict row has to
    // be inserted before theirs. The guards count a deletion as held only while resolution is
    // exactly 'unresolved', the default.
    db.exec(
        "CREATE TABLE IF NOT EXISTS sync_conflicts ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "entity_type TEXT NOT NULL, "
        "entity_id TEXT NOT NULL, "
        "local_seq INTEGER, "
        "remote_seq INTEGER, "
        "local_device TEXT NOT NULL, "
        "remote_device TEXT NOT NULL, "
        "local_timestamp TEXT NOT NULL, "
        "remote_timestamp TEXT NOT NULL, "
        "local_checksum TEXT, "
        "remote_checksum TEXT, "
        "resolution TEXT DEFAULT 'unresolved', "
        "resolved_at TEXT, "
        "conflict_file TEXT, "
        "created_at TEXT NOT NULL DEFAULT (datetime('now')))");
    db.exec(
        "CREATE TABLE IF NOT EXISTS offline_drafts ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "entity_type TEXT NOT NULL DEFAULT 'draft', "
        "entity_id TEXT NOT NULL, "
        "action TEXT NOT NULL, "
        "content TEXT, "
        "metadata TEXT DEFAULT '{}', "
        "created_at TEXT NOT NULL, "
        "flushed INTEGER NOT NULL DEFAULT 0)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_offline_drafts_flushed ON offline_drafts (flushed)");
    // Deletions the mass-deletion guard held back: the received entry, until a person decides.
    db.exec(
        "CREATE TABLE IF NOT EXISTS held_deletions ("
        "conflict_id INTEGER PRIMARY KEY REFERENCES sync_conflicts (id), "
        "entry TEXT NOT NULL)");
    // Where the two texts of a conflict come from: the one the draft holds ("local" keeps it)
    // and the one in the conflict copy ("remote" takes it), each with its device and time.
    db.exec(
        "CREATE TABLE IF NOT EXISTS conflict_sides ("
        "conflict_id INTEGER PRIMARY KEY REFERENCES sync_conflicts (id), "
        "draft_device TEXT NOT NULL, "
        "draft_timestamp TEXT NOT NULL, "
        "copy_device TEXT NOT NULL, "
        "copy_timestamp TEXT NOT NULL)");
}

// The CHECK on status makes an insert or update with a fourth status fail, so a new one needs the
// table rebuilt in existing files.
void createDeadLetterTable(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS dead_letter_queue ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "device_id TEXT NOT NULL, "
        "entity_type TEXT NOT NULL, "
        "entity_id TEXT NOT NULL, "
        "action TEXT NOT NULL, "
        "metadata TEXT DEFAULT '{}', "
        "error TEXT DEFAULT '', "
        "retry_count INTEGER NOT NULL DEFAULT 0, "
        "next_retry_at TEXT NOT NULL, "
        "created_at TEXT NOT NULL, "
        "last_retry_at TEXT, "
        "status TEXT NOT NULL DEFAULT 'pending' "
        "CHECK(status IN ('pending', 'retrying', 'permanent_failure')))");
    // Rows of one status lie in order of next_retry_at, so a search for pending rows due by some
    // time reads only those.
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_dlq_status ON dead_letter_queue (status, next_retry_at)");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_dlq_entity ON dead_letter_queue (entity_type, entity_id)");
}

}  // namespace zephra::sync_schema
