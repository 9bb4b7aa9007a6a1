// Comment threads on drafts and packages: top-level comments and their replies.
#include <SQLiteCpp/Statement.h>

#include "core/sql_rows.h"
#include "core/tokens.h"
#include "users/users_service.h"

namespace zephra {

// The new row must name an existing user and, for a reply, an existing parent comment, or the
// foreign keys make exec throw. The entity type and id are plain text that the database does not
// check. The returned object is built from the values bound here, so it lacks the username and
// display_name that the list methods add.
json::object UsersService::addComment(const std::string& entityType, const std::string& entityId,
                                      const std::string& userId, const std::string& content,
                                      const std::optional<std::string>& parentId) {
    const std::string id = generateUuidV4();
    // Read once for both columns, so a comment that was never edited has equal created_at and
    // updated_at.
    const std::string created = nowText();
    SQLite::Statement s(db(),
                        "INSERT INTO comments (id, entity_type, entity_id, user_id, content, "
                        "created_at, updated_at, parent_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, id);
    s.bind(2, entityType);
    s.bind(3, entityId);
    s.bind(4, userId);
    s.bind(5, content);
    s.bind(6, created);
    s.bind(7, created);
    sql::bindOptional(s, 8, parentId);
    s.exec();
    json::object comment;
    comment["id"] = id;
    comment["entity_type"] = entityType;
    comment["entity_id"] = entityId;
    comment["user_id"] = userId;
    comment["content"] = content;
    comment["created_at"] = created;
    comment["updated_at"] = created;
    comment["parent_id"] = parentId ? json::value(*parentId) : json::value(nullptr);
    return comment;
}

std::optional<json::object> UsersService::getComment(const std::string& id) {
    SQLite::Statement s(db(), "SELECT * FROM comments WHERE id = ?");
    s.bind(1, id);
    return sql::firstRow(s);
}

std::vector<json::object> UsersService::getCommentsForEntity(const std::string& entityType,
                                                             const std::string& entityId) {
    // parent_id IS NULL keeps replies out; they are fetched per comment with getReplies. The LEFT
    // JOIN would still return a comment without a matching user, with null names. The rowid puts
    // comments with the same time text in a fixed order.
    SQLite::Statement s(db(),
                        "SELECT c.*, u.username, u.display_name FROM comments c "
                        "LEFT JOIN users u ON u.id = c.user_id "
                        "WHERE c.entity_type = ? AND c.entity_id = ? AND c.parent_id IS NULL "
                        "ORDER BY c.created_at ASC, c.rowid ASC");
    s.bind(1, entityType);
    s.bind(2, entityId);
    return sql::allRows(s);
}

std::vector<json::object> UsersService::getReplies(const std::string& commentId) {
    // Gives direct replies only. A reply to a reply is found by calling this again with the id of
    // the reply.
    SQLite::Statement s(db(),
                        "SELECT c.*, u.username, u.display_name FROM comments c "
                        "LEFT JOIN users u ON u.id = c.user_id "
                        "WHERE c.parent_id = ? ORDER BY c.created_at ASC, c.rowid ASC");
    s.bind(1, commentId);
    return sql::allRows(s);
}

std::optional<json::object> UsersService::updateComment(const std::string& id,
                                                        const std::string& content) {
    SQLite::Statement s(db(), "UPDATE comments SET content = ?, updated_at = ? WHERE id = ?");
    s.bind(1, content);
    s.bind(2, nowText());
    s.bind(3, id);
    // SQLite counts a matched row as changed even when the text is the same, so 0 means that no
    // comment has this id.
    if (s.exec() == 0) return std::nullopt;
    return getComment(id);
}

bool UsersService::deleteComment(const std::string& id) {
    // The parent_id key cascades, so replies at every depth go with the comment. The count tested
    // below covers just the row deleted directly, so it tells whether the id existed.
    SQLite::Statement s(db(), "DELETE FROM comments WHERE id = ?");
    s.bind(1, id);
    return s.exec() > 0;
}

}  // namespace zephra
