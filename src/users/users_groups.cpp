// Groups of the users store and their members.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "core/sql_rows.h"
#include "core/tokens.h"
#include "users/users_service.h"

namespace zephra {

json::object UsersService::createGroup(const std::string& name,
                                       const std::optional<std::string>& description,
                                       const std::string& createdBy) {
    const std::string id = generateUuidV4();
    const std::string created = nowText();
    SQLite::Statement s(db(),
                        "INSERT INTO groups (id, name, description, created_by, created_at) "
                        "VALUES (?, ?, ?, ?, ?)");
    s.bind(1, id);
    s.bind(2, name);
    sql::bindOptional(s, 3, description);
    s.bind(4, createdBy);
    s.bind(5, created);
    // Throws when the name is already taken, since groups.name is UNIQUE, or when createdBy is not
    // the id of a user.
    s.exec();
    json::object group;
    group["id"] = id;
    group["name"] = name;
    group["description"] = description ? json::value(*description) : json::value(nullptr);
    group["created_by"] = createdBy;
    group["created_at"] = created;
    return group;
}

std::vector<json::object> UsersService::listGroups() {
    SQLite::Statement s(db(), "SELECT * FROM groups ORDER BY name");
    return sql::allRows(s);
}

std::optional<json::object> UsersService::getGroup(const std::string& id) {
    SQLite::Statement s(db(), "SELECT * FROM groups WHERE id = ?");
    s.bind(1, id);
    return sql::firstRow(s);
}

std::optional<json::object> UsersService::updateGroup(
    const std::string& id, const std::optional<std::string>& name,
    const std::optional<std::string>& description) {
    // An absent name or description leaves that column as it is. A description can be emptied with
    // "" but not set back to NULL here.
    if (!getGroup(id)) return std::nullopt;
    // Both columns change or neither does: if the new name is already taken, the first update
    // throws and the transaction rolls back when it is destroyed.
    SQLite::Transaction transaction(db());
    if (name) {
        SQLite::Statement s(db(), "UPDATE groups SET name = ? WHERE id = ?");
        s.bind(1, *name);
        s.bind(2, id);
        s.exec();
    }
    if (description) {
        SQLite::Statement s(db(), "UPDATE groups SET description = ? WHERE id = ?");
        s.bind(1, *description);
        s.bind(2, id);
        s.exec();
    }
    transaction.commit();
    return getGroup(id);
}

bool UsersService::deleteGroup(const std::string& id) {
    // Looked up first so that an unknown id answers false.
    if (!getGroup(id)) return false;
    // The member rows go by cascade. The shares table refers to groups without a cascade, so while
    // a share still names this group the delete throws and the group stays.
    SQLite::Statement s(db(), "DELETE FROM groups WHERE id = ?");
    s.bind(1, id);
    s.exec();
    return true;
}

void UsersService::addGroupMember(const std::string& groupId, const std::string& userId) {
    // Adding a member twice is harmless: the second insert is ignored and the first added_at
    // stays. OR IGNORE does not cover foreign keys, so an unknown group or user still throws.
    SQLite::Statement s(db(),
                        "INSERT OR IGNORE INTO group_members (group_id, user_id, added_at) "
                        "VALUES (?, ?, ?)");
    s.bind(1, groupId);
    s.bind(2, userId);
    s.bind(3, nowText());
    s.exec();
}

void UsersService::removeGroupMember(const std::string& groupId, const std::string& userId) {
    // Removing someone who is not a member matches no row and passes silently.
    SQLite::Statement s(db(), "DELETE FROM group_members WHERE group_id = ? AND user_id = ?");
    s.bind(1, groupId);
    s.bind(2, userId);
    s.exec();
}

std::vector<json::object> UsersService::getGroupMembers(const std::string& groupId) {
    // The columns are named one by one because u.* would bring the password hash and salt into the
    // result. Deactivated members are listed too, as the query does not look at active.
    SQLite::Statement s(db(),
                        "SELECT u.id, u.username, u.display_name, u.role, gm.added_at "
                        "FROM group_members gm JOIN users u ON u.id = gm.user_id "
                        "WHERE gm.group_id = ? ORDER BY u.username");
    s.bind(1, groupId);
    return sql::allRows(s);
}

std::vector<json::object> UsersService::getGroupsForUser(const std::string& userId) {
    // The primary key on group and user together means that each group appears at most once.
    SQLite::Statement s(db(),
                        "SELECT g.* FROM groups g JOIN group_members gm ON gm.group_id = g.id "
                        "WHERE gm.user_id = ? ORDER BY g.name");
    s.bind(1, userId);
    return sql::allRows(s);
}

}  // namespace zephra
