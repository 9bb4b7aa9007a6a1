/*
 * Checks role and permission names against the closed sets and carries a UserRecord to JSON and
 * back. toJson writes an absent optional as null, and fromJson reads null or a missing key back as
 * absent, so a record survives the round trip. The other fields are required when reading.
 */
#include "users/user_record.h"

namespace zephra {

namespace roles {
bool isKnown(std::string_view role) {
    // The comparison is exact, so "Admin" is not a known role.
    return role == kAdmin || role == kEditor || role == kViewer;
}
}  // namespace roles

namespace permissions {
bool isKnown(std::string_view permission) {
    return permission == kView || permission == kComment || permission == kEdit;
}
int level(std::string_view permission) {
    if (permission == kEdit) return 2;
    if (permission == kComment) return 1;
    // "view" and unknown text both end here, so a 0 does not prove the permission valid; isKnown
    // does that.
    return 0;
}
}  // namespace permissions

namespace {

json::value optionalText(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

std::optional<std::string> textOrNothing(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    // as_string throws when the value is neither null nor a string.
    return std::string(v->as_string());
}

}  // namespace

json::object UserRecord::toJson() const {
    json::object o;
    o["id"] = id;
    o["username"] = username;
    o["display_name"] = optionalText(displayName);
    o["role"] = role;
    o["created_at"] = optionalText(createdAt);
    o["last_login"] = optionalText(lastLogin);
    o["active"] = active;
    return o;
}

UserRecord UserRecord::fromJson(const json::object& object) {
    UserRecord u;
    u.id = std::string(object.at("id").as_string());
    u.username = std::string(object.at("username").as_string());
    u.displayName = textOrNothing(object, "display_name");
    u.role = std::string(object.at("role").as_string());
    u.createdAt = textOrNothing(object, "created_at");
    u.lastLogin = textOrNothing(object, "last_login");
    // active travels as a number such as 1 or 0; a JSON true or false makes to_number throw.
    u.active = object.at("active").to_number<std::int64_t>();
    return u;
}

}  // namespace zephra
