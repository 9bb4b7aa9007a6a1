// Shares of drafts, packages and collections with users or groups.
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

#include "core/sql_rows.h"
#include "core/tokens.h"
#include "users/users_service.h"

namespace zephra {

namespace {

// Gives an absent recipient an explicit JSON null, so the key still appears in the result instead
// of being dropped.
json::value textOrNull(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

// Inserts one row and builds the returned object from the same local values that were bound,
// without reading the row back. The id and creation time are therefore taken once, up front, so
// that the stored row and the result agree. When both a user and a group are given, the single row
// carries both.
json::object UsersService::shareEntity(const std::string& entityType, const std::string& entityId,
                                       const std::string& permission, const std::string& sharedBy,
                                       const std::optional<std::string>& sharedWithUser,
                                       const std::optional<std::string>& sharedWithGroup) {
    // Refused before an id is generated or the database is touched, so a call without a recipient
    // leaves nothing behind.
    if (!sharedWithUser && !sharedWithGroup) {
        throw std::invalid_argument("Must specify sharedWithUser or sharedWithGroup");
    }
    const std::string id = generateUuidV4();
    const std::string created = nowText();
    SQLite::Statement s(db(),
                        "INSERT INTO shares (id, entity_type, entity_id, shared_by, "
                        "shared_with_user, shared_with_group, permission, created_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, id);
    s.bind(2, entityType);
    s.bind(3, entityId);
    s.bind(4, sharedBy);
    sql::bindOptional(s, 5, sharedWithUser);
    sql::bindOptional(s, 6, sharedWithGroup);
    s.bind(7, permission);
    s.bind(8, created);
    s.exec();
    json::object share;
    share["id"] = id;
    share["entity_type"] = entityType;
    share["entity_id"] = entityId;
    share["shared_by"] = sharedBy;
    share["shared_with_user"] = textOrNull(sharedWithUser);
    share["shared_with_group"] = textOrNull(sharedWithGroup);
    share["permission"] = permission;
    share["created_at"] = created;
    return share;
}

bool UsersService::unshare(const std::string& id) {
    SQLite::Statement s(db(), "DELETE FROM shares WHERE id = ?");
    s.bind(1, id);
    // exec() gives the number of rows deleted, so an id that matches no share returns false rather
    // than throwing.
    return s.exec() > 0;
}

std::vector<json::object> UsersService::getSharesForEntity(const std::string& entityType,
                                                           const std::string& entityId) {
    // The LEFT JOINs keep a share whose user or group has no matching row, or whose recipient
    // column is null; the joined name is then null. An inner join would drop such rows, for
    // example each share made only with a group. Shares with equal created_at are ordered by
    // rowid, highest first.
    SQLite::Statement s(db(),
                        "SELECT s.*, ub.username AS shared_by_username, "
                        "uw.username AS shared_with_username, g.name AS shared_with_group_name "
                        "FROM shares s "
                        "LEFT JOIN users ub ON ub.id = s.shared_by "
                        "LEFT JOIN users uw ON uw.id = s.shared_with_user "
                        "LEFT JOIN groups g ON g.id = s.shared_with_group "
                        "WHERE s.entity_type = ? AND s.entity_id = ? "
                        "ORDER BY s.created_at DESC, s.rowid DESC");
    s.bind(1, entityType);
    s.bind(2, entityId);
    return sql::allRows(s);
}

// Collects the direct shares first, then runs one query for each group the user belongs to and
// appends its rows. Each block is newest first, but the combined list is not sorted again: direct
// shares from 10:00 and 09:00 followed by a group share from 11:00 come back as 10:00, 09:00,
// 11:00.
std::vector<json::object> UsersService::getSharedWithUser(const std::string& userId) {
    SQLite::Statement direct(db(),
                             "SELECT s.*, u.username AS shared_by_username FROM shares s "
                             "LEFT JOIN users u ON u.id = s.shared_by "
                             "WHERE s.shared_with_user = ? "
                             "ORDER BY s.created_at DESC, s.rowid DESC");
    direct.bind(1, userId);
    std::vector<json::object> shares = sql::allRows(direct);
    for (const json::object& group : getGroupsForUser(userId)) {
        SQLite::Statement viaGroup(db(),
                                   "SELECT s.*, u.username AS shared_by_username FROM shares s "
                                   "LEFT JOIN users u ON u.id = s.shared_by "
                                   "WHERE s.shared_with_group = ? "
                                   "ORDER BY s.created_at DESC, s.rowid DESC");
        viaGroup.bind(1, std::string(group.at("id").as_string()));
        // The rows belong to a temporary result that is discarded after the loop, so they can be
        // moved instead of copied.
        for (auto& row : sql::allRows(viaGroup)) shares.push_back(std::move(row));
    }
    return shares;
}

}  // namespace zephra
