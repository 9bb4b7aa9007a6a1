// A user account as the users store hands it out (never with its password hash or salt), and the
// closed sets of roles and share permissions the collaboration features use.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

namespace json = boost::json;

namespace roles {
inline constexpr std::string_view kAdmin = "admin";
inline constexpr std::string_view kEditor = "editor";
inline constexpr std::string_view kViewer = "viewer";
bool isKnown(std::string_view role);
}  // namespace roles

namespace permissions {
inline constexpr std::string_view kView = "view";
inline constexpr std::string_view kComment = "comment";
inline constexpr std::string_view kEdit = "edit";
bool isKnown(std::string_view permission);
// "view" 0, "comment" 1, "edit" 2; any other text counts as 0.
int level(std::string_view permission);
}  // namespace permissions

struct UserRecord {
    std::string id;
    std::string username;
    std::optional<std::string> displayName;
    std::string role;
    std::optional<std::string> createdAt;
    std::optional<std::string> lastLogin;
    std::int64_t active = 1;

    bool isActive() const { return active == 1; }
    bool isAdmin() const { return role == roles::kAdmin; }
    // Admins and editors; viewers (and any unknown role) are not.
    bool canManage() const { return role == roles::kAdmin || role == roles::kEditor; }

    // {"id", "username", "display_name", "role", "created_at", "last_login", "active"}
    json::object toJson() const;
    static UserRecord fromJson(const json::object& object);
};

}  // namespace zephra
