/*
 * Keeps one device's sync state in a SQLite file: its identity, a ledger numbered by seq, a
 * separate log of changes, peers, conflicts and offline drafts. The constructor opens the file,
 * creates the tables and then settles the device id that later inserts use. Entries go out through
 * getUnsyncedFor and are marked per peer in their synced_to object, which keeps them out of that
 * peer's next batch. The methods share a cache of prepared statements, so one statement must be
 * finished before the same SQL is asked for again. After close, calls that need the database
 * throw.
 */
#include "sync/sync_ledger.h"

#include "core/sqlite_db.h"

#include <unistd.h>

#include <climits>

#include "core/errors.h"
#include "core/json_util.h"
#include "core/platform.h"
#include "core/sql_rows.h"
#include "core/tokens.h"
#include "sync/entry_fields.h"
#include "sync/sync_schema.h"

namespace zephra {

namespace {

// A synced_to text as an object; NULL counts as "{}", anything but an object fails.
json::object syncedToObject(SQLite::Statement& statement, int column) {
    const SQLite::Column value = statement.getColumn(column);
    if (value.isNull()) return {};
    json::value parsed = parseJson(value.getString());
    if (!parsed.is_object()) {
        throw std::invalid_argument("synced_to is not a JSON object: " + value.getString());
    }
    // as_object gives a reference into the local value, so without the move the whole object would
    // be copied.
    return std::move(parsed.as_object());
}

std::string machineHostName() {
    // The buffer starts zeroed and gethostname is told of one byte less than it holds, so the text
    // ends in a zero even when a long name is cut.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "unknown";
    return buffer;
}

// An absent value becomes NULL, since SQLiteCpp's bind with only an index sets NULL. This keeps
// "unknown" apart from a real 0.
void bindOptionalInt(SQLite::Statement& s, int index, std::optional<std::int64_t> value) {
    if (value) {
        s.bind(index, *value);
    } else {
        s.bind(index);
    }
}

}  // namespace

// An empty now is replaced by Clock::now, so now_ can be called without a check. The connection
// has to exist before the tables, and the device table before the identity is read from it.
// hostName counts only when the file holds no device row yet.
SyncLedger::SyncLedger(const std::filesystem::path& dbPath, NowFunction now, std::string hostName)
    : now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {
    // The file holds the tokens of paired devices: readable by its owner only.
    db_ = openDatabase(dbPath, {.foreignKeys = true, .privateFile = true});
    // Another connection (the dead-letter queue) writes to the same file.
    db_->setBusyTimeout(5000);
    _createTables();
    _ensureDeviceIdentity(std::move(hostName));
}

SyncLedger::~SyncLedger() {
    close();
}

void SyncLedger::close() {
    // Statements belong to the connection and have to be finalized before it closes, so they go
    // first. A second close finds nothing left to release, which lets the destructor follow an
    // explicit call.
    statements_.clear();
    db_.reset();
}

// FULL makes each commit wait for the disk, while NORMAL waits less often. SQLite refuses to
// change this level inside an open transaction, so call it outside one.
void SyncLedger::setCommitFlushes(bool each) {
    _database().exec(each ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

SQLite::Database& SyncLedger::_database() {
    if (!db_) throw BadState("The sync ledger is closed");
    return *db_;
}

// Holds one statement per SQL text and hands it back reset and unbound, so no value from an
// earlier call carries over. References stay valid until close because the map stores pointers.
// Asking for the same text while a loop is still stepping through it would restart that loop and
// clear its parameters.
SQLite::Statement& SyncLedger::_prepared(const std::string& sql) {
    auto& slot = statements_[sql];
    if (!slot) {
        slot = std::make_unique<SQLite::Statement>(_database(), sql);
    } else {
        slot->reset();
        slot->clearBindings();
    }
    return *slot;
}

void SyncLedger::_createTables() {
    sync_schema::createLedgerTables(_database());
}

// Only a trailing ".local" is cut: "studio.local" becomes "studio-" plus the platform text, while
// "studio.local.lan" keeps its full name.
std::string SyncLedger::_buildDeviceName(std::string hostName) {
    if (hostName.empty()) hostName = "unknown";
    constexpr std::string_view kLocal = ".local";
    if (hostName.size() >= kLocal.size() &&
        hostName.compare(hostName.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
        hostName.resize(hostName.size() - kLocal.size());
    }
    return hostName + "-" + std::string(platformText());
}

void SyncLedger::_ensureDeviceIdentity(std::string hostName) {
    // A stored identity wins, so the id and name survive restarts even if the host has been
    // renamed since.
    auto& select = _prepared("SELECT device_id, device_name FROM device LIMIT 1");
    if (select.executeStep()) {
        deviceId_ = select.getColumn(0).getString();
        deviceName_ = select.getColumn(1).getString();
        // Ends the read before returning; a statement left standing on a row keeps a read
        // transaction open on the file.
        select.reset();
        return;
    }
    // The new id is stored at once because ledger entries and changes carry it. Deleting the
    // device row would make the next open take a new id, while older entries keep the former one.
    deviceId_ = generateUuidV4();
    deviceName_ = _buildDeviceName(hostName.empty() ? machineHostName() : std::move(hostName));
    auto& insert =
        _prepared("INSERT INTO device (device_id, device_name, platform) VALUES (?, ?, ?)");
    insert.bind(1, deviceId_);
    insert.bind(2, deviceName_);
    insert.bind(3, std::string(platformText()));
    insert.exec();
}

std::string SyncLedger::_nowIso() const {
    return isoUtcMillis(now_());
}

// The returned object rolls back when destroyed unless commit() was called, so the caller must
// keep it alive across its writes. SQLite allows no second BEGIN inside it.
SQLite::Transaction SyncLedger::transaction() {
    return SQLite::Transaction(_database());
}

// Serves both local entries and those taken over from another device. Without originDeviceId the
// entry gets this device's id and an ancestry; with one, the id and metadata are stored as given.
// The returned seq numbers the entry in this ledger only, so it says nothing about its place in
// another device's ledger.
std::int64_t SyncLedger::recordSyncEntry(const std::string& action, const std::string& entityId,
                                         const std::string& entityType,
                                         const json::object& metadata,
                                         const std::optional<std::string>& checksum,
                                         std::optional<std::int64_t> sizeBytes,
                                         const std::optional<std::string>& originDeviceId,
                                         const std::optional<std::string>& originTimestamp) {
    auto& insert = _prepared(
        "INSERT INTO sync_ledger (device_id, entity_type, entity_id, action, timestamp, checksum, "
        "size_bytes, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, originDeviceId ? *originDeviceId : deviceId_);
    insert.bind(2, entityType);
    insert.bind(3, entityId);
    insert.bind(4, action);
    // An empty origin time counts as absent: stored as it is, it would sort below every real time
    // wherever timestamps are compared as text.
    insert.bind(5, originTimestamp && !originTimestamp->empty() ? *originTimestamp : _nowIso());
    sql::bindOptional(insert, 6, checksum);
    bindOptionalInt(insert, 7, sizeBytes);
    if (!originDeviceId) {
        // Has to run before the insert, so that the latest entry it looks up is the predecessor
        // and not this one. The lookup uses other SQL text, so the values already bound here stay
        // in place.
        insert.bind(8, toJson(_withAncestry(action, entityId, entityType, metadata)));
    } else {
        insert.bind(8, toJson(metadata));
    }
    insert.exec();
    // SQLite keeps this value per connection, so an insert made through another connection to the
    // file cannot change it.
    auto& last = _prepared("SELECT last_insert_rowid()");
    last.executeStep();
    const std::int64_t seq = last.getColumn(0).getInt64();
    last.reset();
    return seq;
}

// Puts the previous entry's content hash in front of that entry's own ancestry, newest first: a
// predecessor with hash C and ancestry [B, A] gives [C, B, A]. At kAncestryDepth the list stops,
// which drops the oldest hashes.
json::object SyncLedger::_withAncestry(const std::string& action, const std::string& entityId,
                                       const std::string& entityType,
                                       const json::object& metadata) {
    // A conflict copy is a draft of its own, and a given ancestry is kept.
    if ((entityType != "draft" && entityType != "package") || metadata.contains("ancestry") ||
        metadata.contains("conflict_for") || !(entry::isEdit(action) || entry::isRemoval(action))) {
        return metadata;
    }
    const auto latest = getLatestLedgerEntry(entityType, entityId);
    if (!latest) return metadata;
    const json::object seen = entry::parseMetadata(latest->if_contains("metadata"));
    json::array hashes;
    // A predecessor without a hash still passes its ancestry on, so the chain is not broken by it.
    if (const auto hash = entry::contentHash(seen)) hashes.emplace_back(*hash);
    for (const std::string& h : entry::ancestry(seen)) {
        if (hashes.size() >= entry::kAncestryDepth) break;
        hashes.emplace_back(h);
    }
    if (hashes.empty()) return metadata;
    json::object out = metadata;
    out["ancestry"] = std::move(hashes);
    return out;
}

// afterSeq is exclusive: after a page ending at seq 40, passing 40 starts the next page at the
// first entry above it. SQLite treats a negative limit as no limit.
std::vector<SyncLedger::Row> SyncLedger::getLedgerAfter(std::int64_t afterSeq, std::int64_t limit) {
    auto& select = _prepared("SELECT * FROM sync_ledger WHERE seq > ? ORDER BY seq ASC LIMIT ?");
    select.bind(1, afterSeq);
    select.bind(2, limit);
    return sql::allRows(select);
}

std::int64_t SyncLedger::maxSeq() {
    // MAX over an empty table is NULL; COALESCE turns it into 0.
    auto& select = _prepared("SELECT COALESCE(MAX(seq), 0) FROM sync_ledger");
    select.executeStep();
    const std::int64_t value = select.getColumn(0).getInt64();
    select.reset();
    return value;
}

// Returns the oldest unmarked entries, at most kUnsyncedBatch. The limit counts the rows kept, not
// those read, so marked entries at the start cannot use up the batch. Until the returned entries
// are marked, the next call gives them again. Entries that originated at the peer are not filtered
// out by device.
std::vector<SyncLedger::Row> SyncLedger::getUnsyncedFor(const std::string& peerDeviceId) {
    auto& select = _prepared("SELECT * FROM sync_ledger ORDER BY seq ASC");
    const int syncedToColumn = select.getColumnIndex("synced_to");
    std::vector<Row> rows;
    while (rows.size() < kUnsyncedBatch && select.executeStep()) {
        if (syncedToObject(select, syncedToColumn).contains(peerDeviceId)) continue;
        rows.push_back(sql::rowToObject(select));
    }
    // The loop can stop at a full batch with rows still to come, so the statement has to be reset
    // to end its read.
    select.reset();
    return rows;
}

// Either the whole batch is marked or none of it. Outside a transaction the final RELEASE commits;
// inside one the marks wait for the outer commit.
void SyncLedger::markLedgerBatchSyncedTo(const std::vector<std::int64_t>& seqs,
                                         const std::string& peerDeviceId) {
    const std::string now = _nowIso();
    auto& select = _prepared("SELECT synced_to FROM sync_ledger WHERE seq = ?");
    auto& update = _prepared("UPDATE sync_ledger SET synced_to = ? WHERE seq = ?");
    // One commit for the batch (a savepoint also nests in a caller's transaction); a commit per
    // entry made a page of 500 cost 500 disk flushes.
    _database().exec("SAVEPOINT mark_synced");
    try {
        _markEach(seqs, peerDeviceId, now, select, update);
    } catch (...) {
        // Both statements may have been interrupted midway, so they are reset before the rollback.
        select.reset();
        update.reset();
        _database().exec("ROLLBACK TO mark_synced");
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what removes
        // it.
        _database().exec("RELEASE mark_synced");
        throw;
    }
    _database().exec("RELEASE mark_synced");
}

// Collects the seqs first and writes afterwards, so the table is not updated while it is being
// read. Entries already marked are skipped and keep their earlier time, whereas a direct call to
// markLedgerBatchSyncedTo would overwrite it.
void SyncLedger::markSyncedThrough(std::int64_t seq, const std::string& peerDeviceId) {
    auto& select = _prepared("SELECT seq, synced_to FROM sync_ledger WHERE seq <= ? ORDER BY seq");
    select.bind(1, seq);
    std::vector<std::int64_t> seqs;
    while (select.executeStep()) {
        if (!syncedToObject(select, 1).contains(peerDeviceId)) {
            seqs.push_back(select.getColumn(0).getInt64());
        }
    }
    select.reset();
    markLedgerBatchSyncedTo(seqs, peerDeviceId);
}

void SyncLedger::_markEach(const std::vector<std::int64_t>& seqs, const std::string& peerDeviceId,
                           const std::string& now, SQLite::Statement& select,
                           SQLite::Statement& update) {
    for (std::int64_t seq : seqs) {
        select.reset();
        select.bind(1, seq);
        // A seq with no row is passed over without an error.
        if (!select.executeStep()) continue;
        json::object syncedTo = syncedToObject(select, 0);
        select.reset();
        // Only this peer's key is set in the object just read, so the marks of other peers survive
        // the update.
        syncedTo[peerDeviceId] = now;
        update.reset();
        update.bind(1, toJson(syncedTo));
        update.bind(2, seq);
        update.exec();
    }
    select.reset();
    update.reset();
}

// Latest means the highest seq, the order of recording here, not the newest timestamp.
std::optional<SyncLedger::Row> SyncLedger::getLatestLedgerEntry(const std::string& entityType,
                                                                const std::string& entityId) {
    auto& select = _prepared(
        "SELECT * FROM sync_ledger WHERE entity_type = ? AND entity_id = ? ORDER BY seq DESC "
        "LIMIT 1");
    select.bind(1, entityType);
    select.bind(2, entityId);
    return sql::firstRow(select);
}

// The bound is strict, so passing an entry's own seq finds the edit before it. Removals in between
// are stepped over.
std::optional<SyncLedger::Row> SyncLedger::latestEditBefore(const std::string& entityType,
                                                            const std::string& entityId,
                                                            std::int64_t seq) {
    auto& select = _prepared(
        "SELECT * FROM sync_ledger WHERE entity_type = ? AND entity_id = ? AND seq < ? AND "
        "action IN ('create', 'update') ORDER BY seq DESC LIMIT 1");
    select.bind(1, entityType);
    select.bind(2, entityId);
    select.bind(3, seq);
    return sql::firstRow(select);
}

std::optional<SyncLedger::Row> SyncLedger::getLedgerEntry(std::int64_t seq) {
    auto& select = _prepared("SELECT * FROM sync_ledger WHERE seq = ?");
    select.bind(1, seq);
    return sql::firstRow(select);
}

// MAX compares timestamps as text, which follows time as long as they share one format. With
// entries from A at 10:00 and 10:05 and from B at 10:02, the result is A 10:05 and B 10:02.
std::map<std::string, std::string> SyncLedger::latestTimesByDevice(const std::string& entityType,
                                                                   const std::string& entityId) {
    auto& select = _prepared(
        "SELECT device_id, MAX(timestamp) FROM sync_ledger WHERE entity_type = ? AND "
        "entity_id = ? GROUP BY device_id");
    select.bind(1, entityType);
    select.bind(2, entityId);
    std::map<std::string, std::string> times;
    while (select.executeStep())
        times[select.getColumn(0).getString()] = select.getColumn(1).getString();
    select.reset();
    return times;
}

// Example: ledger seq 7 is from 10:00, seq 8 from 09:00, and the last change from 09:30. The
// ledger offers seq 8, and the change wins as the newer of the two. On equal times the higher rank
// lets the ledger win. A recorded empty text comes back as an empty string, distinct from nullopt
// for no record.
std::optional<std::string> SyncLedger::lastRecordedContent(const std::string& entityType,
                                                           const std::string& entityId) {
    // The last content text each table recorded (the ledger by seq: an entry keeps the time it
    // was made at its origin, so a later-recorded entry can carry an older time), then the newer
    // of the two.
    auto& select = _prepared(
        "SELECT content FROM ("
        "SELECT * FROM (SELECT json_extract(metadata, '$.content') AS content, timestamp, "
        "1 AS rank FROM sync_ledger WHERE entity_type = ?1 AND entity_id = ?2 AND "
        "json_valid(metadata) AND json_type(metadata, '$.content') = 'text' "
        "ORDER BY seq DESC LIMIT 1) "
        "UNION ALL "
        "SELECT * FROM (SELECT json_extract(metadata, '$.content'), timestamp, 0 FROM changes "
        "WHERE entity_type = ?1 AND entity_id = ?2 AND json_valid(metadata) AND "
        "json_type(metadata, '$.content') = 'text' ORDER BY id DESC LIMIT 1)) "
        "ORDER BY timestamp DESC, rank DESC LIMIT 1");
    // The numbered parameters ?1 and ?2 occur in both halves of the query, so two binds fill all
    // four places.
    select.bind(1, entityType);
    select.bind(2, entityId);
    if (!select.executeStep()) return std::nullopt;
    std::string content = select.getColumn(0).getString();
    select.reset();
    return content;
}

// A marker is a table letter and a decimal number: "L42" asks for ledger seq 42, "C7" for change
// id 7. The record must also belong to entityId, so a number that exists for another entity gives
// false, as does a malformed marker.
bool SyncLedger::holdsRecord(std::string_view marker, const std::string& entityId) {
    if (marker.size() < 2 || (marker[0] != 'L' && marker[0] != 'C')) return false;
    std::int64_t id = 0;
    for (char c : marker.substr(1)) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + (c - '0');
    }
    auto& select = marker[0] == 'L'
                       ? _prepared("SELECT 1 FROM sync_ledger WHERE seq = ? AND entity_id = ?")
                       : _prepared("SELECT 1 FROM changes WHERE id = ? AND entity_id = ?");
    select.bind(1, id);
    select.bind(2, entityId);
    const bool found = select.executeStep();
    select.reset();
    return found;
}

// since is exclusive and compared as text, so a change bearing exactly that time is left out. With
// forDeviceId, changes whose synced_to already names that device are dropped as well. Unlike
// getUnsyncedFor, no batch limit applies.
std::vector<SyncLedger::Row> SyncLedger::getChangesSince(
    const std::optional<std::string>& since, const std::optional<std::string>& forDeviceId) {
    auto& select = since ? _prepared("SELECT * FROM changes WHERE timestamp > ? ORDER BY id ASC")
                         : _prepared("SELECT * FROM changes ORDER BY id ASC");
    if (since) select.bind(1, *since);
    if (!forDeviceId) return sql::allRows(select);
    const int syncedToColumn = select.getColumnIndex("synced_to");
    std::vector<Row> rows;
    while (select.executeStep()) {
        if (syncedToObject(select, syncedToColumn).contains(*forDeviceId)) continue;
        rows.push_back(sql::rowToObject(select));
    }
    return rows;
}

// Takes no origin: a change is stored under this device's id and the present time, and no ledger
// entry is written with it.
std::int64_t SyncLedger::recordChange(const std::string& action, const std::string& entityType,
                                      const std::string& entityId, const json::object& metadata) {
    auto& insert = _prepared(
        "INSERT INTO changes (device_id, timestamp, action, entity_type, entity_id, data_hash, "
        "metadata) VALUES (?, ?, ?, ?, ?, NULL, ?)");
    insert.bind(1, deviceId_);
    insert.bind(2, _nowIso());
    insert.bind(3, action);
    insert.bind(4, entityType);
    insert.bind(5, entityId);
    insert.bind(6, toJson(metadata));
    insert.exec();
    return _database().getLastInsertRowid();
}

std::map<std::string, std::string> SyncLedger::latestChangeTimestamps() {
    auto& select = _prepared(
        "SELECT entity_type, entity_id, MAX(timestamp) FROM changes GROUP BY entity_type, "
        "entity_id");
    std::map<std::string, std::string> latest;
    while (select.executeStep()) {
        // Keys join type and id, so entity "a1" of type "draft" is found under "draft::a1".
        latest[select.getColumn(0).getString() + "::" + select.getColumn(1).getString()] =
            select.getColumn(2).getString();
    }
    return latest;
}

// When the insert meets an existing row with the same unique key, REPLACE deletes that row first.
// last_sync then falls back to its column default, and a peer marked as removed is paired again
// with the new token.
void SyncLedger::addPeer(const std::string& deviceId, const std::string& deviceName,
                         const std::string& host, std::int64_t port, const std::string& authToken) {
    auto& insert = _prepared(
        "INSERT OR REPLACE INTO peers (device_id, device_name, host, port, auth_token, is_parent, "
        "status) VALUES (?, ?, ?, ?, ?, 0, 'paired')");
    insert.bind(1, deviceId);
    insert.bind(2, deviceName);
    insert.bind(3, host);
    insert.bind(4, port);
    insert.bind(5, authToken);
    insert.exec();
}

// The row stays in the table, but its status takes it out of getPeers and stops isPairedPeerToken
// from matching its token.
void SyncLedger::removePeer(const std::string& deviceId) {
    auto& update = _prepared("UPDATE peers SET status = 'removed' WHERE device_id = ?");
    update.bind(1, deviceId);
    update.exec();
}

std::vector<PairedDevice> SyncLedger::getPeers() {
    // The NULL test is needed because NULL != 'removed' is not true in SQL, which would hide peers
    // without a status. The token column is not selected, so it stays out of the listed devices.
    auto& select = _prepared(
        "SELECT device_id, device_name, host, port, last_sync, is_parent, status FROM peers "
        "WHERE status IS NULL OR status != 'removed' ORDER BY device_name");
    std::vector<PairedDevice> devices;
    for (const auto& row : sql::allRows(select)) devices.push_back(PairedDevice::fromJson(row));
    return devices;
}

void SyncLedger::updatePeerLastSync(const std::string& deviceId) {
    auto& update = _prepared("UPDATE peers SET last_sync = ? WHERE device_id = ?");
    update.bind(1, _nowIso());
    update.bind(2, deviceId);
    update.exec();
}

bool SyncLedger::isPairedPeerToken(std::string_view token) {
    if (token.empty()) return false;
    auto& select = _prepared("SELECT auth_token FROM peers WHERE status = 'paired'");
    bool accepted = false;
    // Every paired token is compared, so the time taken does not tell which one matched.
    while (select.executeStep()) {
        const std::string stored = select.getColumn(0).getString();
        // A peer stored with an empty token can never match.
        if (!stored.empty() && constantTimeEquals(token, stored)) accepted = true;
    }
    return accepted;
}

std::int64_t SyncLedger::recordConflict(const ConflictInput& c) {
    auto& insert = _prepared(
        "INSERT INTO sync_conflicts (entity_type, entity_id, local_seq, remote_seq, local_device, "
        "remote_device, local_timestamp, remote_timestamp, local_checksum, remote_checksum, "
        "conflict_file) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, c.entityType);
    insert.bind(2, c.entityId);
    bindOptionalInt(insert, 3, c.localSeq);
    bindOptionalInt(insert, 4, c.remoteSeq);
    insert.bind(5, c.localDevice);
    insert.bind(6, c.remoteDevice);
    insert.bind(7, c.localTimestamp);
    insert.bind(8, c.remoteTimestamp);
    sql::bindOptional(insert, 9, c.localChecksum);
    sql::bindOptional(insert, 10, c.remoteChecksum);
    insert.bind(11, c.conflictFile);
    insert.exec();
    // Read before the insert into conflict_sides, which would replace the connection's last row id
    // with its own.
    const std::int64_t id = _database().getLastInsertRowid();
    if (c.sides) {
        auto& sides = _prepared(
            "INSERT INTO conflict_sides (conflict_id, draft_device, draft_timestamp, copy_device, "
            "copy_timestamp) VALUES (?, ?, ?, ?, ?)");
        sides.bind(1, id);
        sides.bind(2, c.sides->draftDevice);
        sides.bind(3, c.sides->draftTimestamp);
        sides.bind(4, c.sides->copyDevice);
        sides.bind(5, c.sides->copyTimestamp);
        sides.exec();
    }
    return id;
}

std::vector<SyncLedger::Row> SyncLedger::getUnresolvedConflicts() {
    // The left join keeps conflicts recorded without sides; their four side columns are NULL.
    // Among equal creation times the higher id comes first.
    auto& select = _prepared(
        "SELECT c.*, s.draft_device, s.draft_timestamp, s.copy_device, s.copy_timestamp "
        "FROM sync_conflicts c LEFT JOIN conflict_sides s ON s.conflict_id = c.id "
        "WHERE c.resolution = 'unresolved' ORDER BY c.created_at DESC, c.id DESC");
    return sql::allRows(select);
}

// Any text but 'unresolved' takes the conflict off the list of getUnresolvedConflicts; the row
// itself is kept.
void SyncLedger::resolveConflict(std::int64_t conflictId, const std::string& resolution) {
    auto& update =
        _prepared("UPDATE sync_conflicts SET resolution = ?, resolved_at = ? WHERE id = ?");
    update.bind(1, resolution);
    update.bind(2, _nowIso());
    update.bind(3, conflictId);
    update.exec();
}

// Absent content is stored as NULL, distinct from an empty text, while absent metadata becomes
// "{}".
std::int64_t SyncLedger::saveOfflineDraft(const std::string& action,
                                          const std::optional<std::string>& content,
                                          const std::string& entityId,
                                          const std::optional<json::object>& metadata) {
    auto& insert = _prepared(
        "INSERT INTO offline_drafts (entity_type, entity_id, action, content, metadata, "
        "created_at) VALUES ('draft', ?, ?, ?, ?, ?)");
    insert.bind(1, entityId);
    insert.bind(2, action);
    sql::bindOptional(insert, 3, content);
    insert.bind(4, metadata ? toJson(*metadata) : std::string("{}"));
    insert.bind(5, _nowIso());
    insert.exec();
    return _database().getLastInsertRowid();
}

// Oldest first, so several actions on one draft can be replayed in the order they were made; the
// id settles equal times.
std::vector<SyncLedger::Row> SyncLedger::getUnflushedOfflineDrafts() {
    auto& select =
        _prepared("SELECT * FROM offline_drafts WHERE flushed = 0 ORDER BY created_at ASC, id ASC");
    return sql::allRows(select);
}

std::int64_t SyncLedger::unflushedDraftCount() {
    auto& select = _prepared("SELECT COUNT(*) FROM offline_drafts WHERE flushed = 0");
    select.executeStep();
    const std::int64_t count = select.getColumn(0).getInt64();
    select.reset();
    return count;
}

// Sets a flag instead of deleting: the draft leaves the pending list and the count, but its row
// remains.
void SyncLedger::markOfflineDraftFlushed(std::int64_t id) {
    auto& update = _prepared("UPDATE offline_drafts SET flushed = 1 WHERE id = ?");
    update.bind(1, id);
    update.exec();
}

}  // namespace zephra
