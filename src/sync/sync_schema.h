// The tables and indexes of sync_ledger.db: the ledger's own (created by SyncLedger) and the
// dead-letter queue's (created by DeadLetterQueue on its own connection).
#pragma once

#include <SQLiteCpp/Database.h>

namespace zephra::sync_schema {

// device, changes, peers, sync_ledger, sync_conflicts, offline_drafts and their indexes; each
// with IF NOT EXISTS, so an existing file is left as it is.
void createLedgerTables(SQLite::Database& db);

// dead_letter_queue and its two indexes, IF NOT EXISTS.
void createDeadLetterTable(SQLite::Database& db);

}  // namespace zephra::sync_schema
