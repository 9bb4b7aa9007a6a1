// The activity log: one row per action, read back newest first with the acting user's names.
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/json_util.h"
#include "core/sql_rows.h"
#include "users/users_service.h"

namespace zephra {

// The log's user_id is a foreign key, so an action by an id that is not in users makes exec throw
// and no row is written. The entity columns have no such key and may both be absent.
void UsersService::logActivity(const std::string& action, const std::string& userId,
                               const std::optional<std::string>& entityType,
                               const std::optional<std::string>& entityId,
                               const std::optional<json::object>& details) {
    SQLite::Statement s(db(),
                        "INSERT INTO activity_log (user_id, action, entity_type, entity_id, "
                        "details, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, userId);
    s.bind(2, action);
    sql::bindOptional(s, 3, entityType);
    sql::bindOptional(s, 4, entityId);
    // The details object is stored as JSON text, which readActivity parses again on the way out.
    sql::bindOptional(s, 5, details ? std::optional<std::string>(toJson(*details)) : std::nullopt);
    s.bind(6, nowText());
    s.exec();
}

// where is one of the fixed conditions below; the values are bound, never spliced in.
std::vector<json::object> UsersService::readActivity(const char* where,
                                                     const std::vector<std::string>& keys,
                                                     std::int64_t limit, std::int64_t offset) {
    // The condition lands between the join and the ORDER BY. It must hold exactly as many question
    // marks as there are keys, because the limit and offset are bound right after them. Rows
    // logged with the same time text are ordered by the growing id, so paging stays stable among
    // them.
    const std::string sql = fmt::format(
        "SELECT a.*, u.username, u.display_name FROM activity_log a "
        "JOIN users u ON u.id = a.user_id {} "
        "ORDER BY a.created_at DESC, a.id DESC LIMIT ? OFFSET ?",
        where);
    SQLite::Statement s(db(), sql);
    int index = 1;
    // For an entity the two keys take places 1 and 2, the limit 3 and the offset 4; with no keys
    // the limit takes 1 and the offset 2. SQLite reads a negative limit as no limit.
    for (const auto& key : keys) s.bind(index++, key);
    s.bind(index++, limit);
    s.bind(index, offset);
    std::vector<json::object> rows = sql::allRows(s);
    for (auto& row : rows) {
        // A reference into the row, so the assignment below replaces the text in place. A NULL in
        // the column is not a string and is left alone.
        json::value& details = row["details"];
        if (!details.is_string()) continue;
        try {
            // Parsing finishes before the assignment starts, so when it throws the row still holds
            // its old text.
            details = parseJson(details.get_string());
        } catch (const std::exception&) {
            // Not JSON: handed out as the stored text.
        }
    }
    return rows;
}

std::vector<json::object> UsersService::getRecentActivity(std::int64_t limit, std::int64_t offset) {
    // With no condition and no keys the statement runs over the whole log.
    return readActivity("", {}, limit, offset);
}

std::vector<json::object> UsersService::getActivityForEntity(const std::string& entityType,
                                                             const std::string& entityId,
                                                             std::int64_t limit,
                                                             std::int64_t offset) {
    return readActivity("WHERE a.entity_type = ? AND a.entity_id = ?", {entityType, entityId},
                        limit, offset);
}

std::vector<json::object> UsersService::getActivityForUser(const std::string& userId,
                                                           std::int64_t limit,
                                                           std::int64_t offset) {
    return readActivity("WHERE a.user_id = ?", {userId}, limit, offset);
}

}  // namespace zephra
