// The ledger's guards against receiving one entry twice and against mass deletions: identical
// entries, the change count of the status report, and the deletions held back for a person.
#include "core/json_util.h"
#include "core/sql_rows.h"
#include "sync/sync_ledger.h"

namespace zephra {

bool SyncLedger::hasIdenticalEntry(const std::string& entityType, const std::string& entityId,
                                   const std::string& action,
                                   const std::optional<std::string>& checksum,
                                   const std::string& originDeviceId, const std::string& timestamp,
                                   const std::optional<std::string>& content) {
    // An entry keeps the time it was made wherever it travels, so the time and the text tell a
    // second arrival of one entry from a later entry that happens to look the same (a draft
    // deleted again after it was restored, a second edit of a device that sends no time).
    // The unary plus keeps the planner on the entity index: one device usually made most of
    // the ledger, so a search by device would read nearly every row for every entry received.
    if (!timestamp.empty()) {
        auto& select = _prepared(
            "SELECT 1 FROM sync_ledger WHERE entity_type = ?1 AND entity_id = ?2 AND action = ?3 "
            "AND +device_id = ?4 AND checksum IS ?5 AND timestamp = ?6 AND "
            "(CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.content') END) IS ?7 "
            "LIMIT 1");
        select.bind(1, entityType);
        select.bind(2, entityId);
        select.bind(3, action);
        select.bind(4, originDeviceId);
        sql::bindOptional(select, 5, checksum);
        select.bind(6, timestamp);
        sql::bindOptional(select, 7, content);
        const bool found = select.executeStep();
        select.reset();
        return found;
    }
    // An entry without a time is stamped when it arrives, so it can only be the one just
    // received again (a retried request): it matches the entity's latest entry or nothing.
    auto& select = _prepared(
        "SELECT action = ?3 AND device_id = ?4 AND checksum IS ?5 AND "
        "(CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.content') END) IS ?6 FROM "
        "sync_ledger "
        "WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY seq DESC LIMIT 1");
    select.bind(1, entityType);
    select.bind(2, entityId);
    select.bind(3, action);
    select.bind(4, originDeviceId);
    sql::bindOptional(select, 5, checksum);
    sql::bindOptional(select, 6, content);
    const bool found = select.executeStep() && select.getColumn(0).getInt() == 1;
    select.reset();
    return found;
}

std::int64_t SyncLedger::changeCount() {
    auto& select = _prepared("SELECT COUNT(*) FROM changes");
    select.executeStep();
    const std::int64_t count = select.getColumn(0).getInt64();
    select.reset();
    return count;
}

void SyncLedger::holdDeletion(std::int64_t conflictId, const json::object& entry) {
    auto& insert =
        _prepared("INSERT OR REPLACE INTO held_deletions (conflict_id, entry) VALUES (?, ?)");
    insert.bind(1, conflictId);
    insert.bind(2, toJson(entry));
    insert.exec();
}

std::optional<json::object> SyncLedger::heldDeletion(std::int64_t conflictId) {
    auto& select = _prepared("SELECT entry FROM held_deletions WHERE conflict_id = ?");
    select.bind(1, conflictId);
    if (!select.executeStep()) {
        select.reset();
        return std::nullopt;
    }
    json::value entry = parseJson(select.getColumn(0).getString());
    select.reset();
    if (!entry.is_object()) return std::nullopt;
    return std::move(entry.as_object());
}

bool SyncLedger::isDeletionHeld(const std::string& entityType, const std::string& entityId) {
    auto& select = _prepared(
        "SELECT 1 FROM held_deletions h JOIN sync_conflicts c ON c.id = h.conflict_id "
        "WHERE c.resolution = 'unresolved' AND c.entity_type = ? AND c.entity_id = ? LIMIT 1");
    select.bind(1, entityType);
    select.bind(2, entityId);
    const bool held = select.executeStep();
    select.reset();
    return held;
}

std::int64_t SyncLedger::unresolvedHeldDeletions() {
    auto& select = _prepared(
        "SELECT COUNT(*) FROM held_deletions h JOIN sync_conflicts c ON c.id = h.conflict_id "
        "WHERE c.resolution = 'unresolved'");
    select.executeStep();
    const std::int64_t count = select.getColumn(0).getInt64();
    select.reset();
    return count;
}

}  // namespace zephra
