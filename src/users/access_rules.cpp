/*
 * Answers a permission question by trying the cheapest grounds first: account state, role, direct
 * shares, then shares to the user's groups. One sufficient share is enough, and a weaker one never
 * cancels it.
 */
#include "users/access_rules.h"

#include "users/users_service.h"

namespace zephra {

namespace {

// A missing or non-text permission counts as level 0.
int shareLevel(const json::object& share) {
    const json::value* p = share.if_contains("permission");
    return p && p->is_string() ? permissions::level(p->get_string()) : 0;
}

// An absent or null column simply fails to match.
bool isTarget(const json::object& share, std::string_view column, const std::string& id) {
    const json::value* v = share.if_contains(column);
    return v && v->is_string() && v->get_string() == id;
}

}  // namespace

bool canUserAccess(UsersService& users, const std::string& userId, const std::string& entityType,
                   const std::string& entityId, const std::string& neededPermission) {
    const auto user = users.getUser(userId);
    // Must stay ahead of the role check, or a deactivated manager would keep full access.
    if (!user || !user->isActive()) return false;
    if (user->canManage()) return true;
    const int needed = permissions::level(neededPermission);
    const auto shares = users.getSharesForEntity(entityType, entityId);
    for (const auto& share : shares) {
        if (isTarget(share, "shared_with_user", userId) && shareLevel(share) >= needed) return true;
    }
    for (const auto& group : users.getGroupsForUser(userId)) {
        const std::string groupId(group.at("id").as_string());
        for (const auto& share : shares) {
            if (isTarget(share, "shared_with_group", groupId) && shareLevel(share) >= needed) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace zephra
