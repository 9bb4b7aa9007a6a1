// Group routes: create, list, read, update and delete groups, add and remove members.
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "http/json_body.h"
#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra::users_routes {

namespace {

// True when another group than `except` has the name (names are unique in the store).
bool groupNameTaken(UsersService& users, std::string_view name, std::string_view except = {}) {
    // Goes through the whole list and compares names exactly, so "Ops" and "ops" are different
    // names.
    for (const auto& group : users.listGroups()) {
        const json::value* n = group.if_contains("name");
        const json::value* id = group.if_contains("id");
        // Skips the group being renamed: if g1 is "Ops" and is sent "Ops" again, it does not clash
        // with itself, but g2 taking "Ops" does. With no `except`, a match on any group's
        // non-empty id counts.
        if (n && n->is_string() && n->get_string() == name &&
            !(id && id->is_string() && id->get_string() == except)) {
            return true;
        }
    }
    return false;
}

}  // namespace

asio::awaitable<http::Response> createGroup(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    // Checked before the body is read, so a refused caller learns nothing about names in use.
    if (!user->canManage()) co_return errorResp(403, "Viewers cannot create groups");
    // An empty body counts as an empty object and so ends in the "Missing group name" answer
    // rather than a JSON error.
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string name = trimmedField(body, "name");
    if (name.empty()) co_return errorResp(400, "Missing group name");
    const auto description = textField(body, "description");
    // Asked beforehand to give a clear 409 instead of an error from the store.
    if (groupNameTaken(ctx.users(), name)) co_return errorResp(409, "Group name already exists");
    const json::object group = ctx.users().createGroup(name, description, user->id);
    // The id is known only from the created group, and the activity entry needs it.
    const std::string id(group.at("id").as_string());
    ctx.users().logActivity("create", user->id, "group", id, json::object{{"name", name}});
    co_return jsonResp(group, 201);
}

asio::awaitable<http::Response> listGroups(RouteContext ctx) {
    co_return jsonResp(json::object{{"groups", toArray(ctx.users().listGroups())}});
}

asio::awaitable<http::Response> getGroup(RouteContext ctx) {
    http::Request& req = ctx.request;
    const std::string id = pathParam(req, 0);
    // Empty for an unknown id. The members are a separate query, added to the group's object only
    // once the group is known to exist.
    auto group = ctx.users().getGroup(id);
    if (!group) co_return errorResp(404, "Group not found");
    (*group)["members"] = toArray(ctx.users().getGroupMembers(id));
    co_return jsonResp(*group);
}

asio::awaitable<http::Response> updateGroup(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!user->canManage()) co_return errorResp(403, "Insufficient permissions");
    const std::string id = pathParam(req, 0);
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    // Both fields are optional, and an absent one is passed on as no value. The clash check runs
    // only when a name was sent.
    const auto name = textField(body, "name");
    const auto description = textField(body, "description");
    if (name && groupNameTaken(ctx.users(), *name, id)) {
        co_return errorResp(409, "Group name already exists");
    }
    // An unknown id shows only here, as an empty result. An unknown id sent with a taken name
    // therefore gets the 409, not the 404.
    const auto updated = ctx.users().updateGroup(id, name, description);
    if (!updated) co_return errorResp(404, "Group not found");
    ctx.users().logActivity("update", user->id, "group", id);
    co_return jsonResp(*updated);
}

asio::awaitable<http::Response> deleteGroup(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    // Stricter than creating or updating, which ask only for canManage().
    if (!isAdmin(user)) co_return requireAdmin(user);
    const std::string id = pathParam(req, 0);
    // Declared outside the try block because the result is needed after it.
    bool deleted = false;
    try {
        deleted = ctx.users().deleteGroup(id);
    } catch (const SQLite::Exception& e) {
        // Shares still point to the group: the store keeps them whole and refuses.
        if (e.getErrorCode() != SQLITE_CONSTRAINT) throw;
        // Only a constraint failure becomes this 409; other database errors are rethrown
        // unchanged.
        co_return errorResp(409, "Group is still shared");
    }
    // False means there was no such group. Returning here keeps the activity log to deletions that
    // happened.
    if (!deleted) co_return errorResp(404, "Group not found");
    ctx.users().logActivity("delete", user->id, "group", id);
    co_return jsonResp(json::object{{"status", "deleted"}, {"id", id}});
}

asio::awaitable<http::Response> addMember(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!user->canManage()) co_return errorResp(403, "Insufficient permissions");
    const std::string id = pathParam(req, 0);
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string memberId = trimmedField(body, "user_id");
    if (memberId.empty()) co_return errorResp(400, "Missing user_id");
    // Both ids are looked up before the write, so an unknown one gets a 404 that says which it
    // was. The group comes first: if both are unknown, the answer is "Group not found".
    if (!ctx.users().getGroup(id)) co_return errorResp(404, "Group not found");
    if (!ctx.users().getUser(memberId)) co_return errorResp(404, "User not found");
    ctx.users().addGroupMember(id, memberId);
    // Logged as an update of the group, with the details telling it apart from a rename, which
    // carries none.
    ctx.users().logActivity("update", user->id, "group", id,
                            json::object{{"action", "add_member"}, {"member_id", memberId}});
    co_return jsonResp(json::object{{"status", "added"}, {"group_id", id}, {"user_id", memberId}});
}

asio::awaitable<http::Response> removeMember(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!user->canManage()) co_return errorResp(403, "Insufficient permissions");
    // The path holds the group id first and the member id second; swapping the two indexes would
    // still compile, as both are strings.
    const std::string id = pathParam(req, 0);
    const std::string memberId = pathParam(req, 1);
    // No lookup comes first and no result is read, so unless the call throws, the removal is
    // logged and answered as "removed".
    ctx.users().removeGroupMember(id, memberId);
    ctx.users().logActivity("update", user->id, "group", id,
                            json::object{{"action", "remove_member"}, {"member_id", memberId}});
    co_return jsonResp(
        json::object{{"status", "removed"}, {"group_id", id}, {"user_id", memberId}});
}

}  // namespace zephra::users_routes
