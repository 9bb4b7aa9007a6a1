// Share routes: share an entity with a user or a group, list shares, remove a share.
#include "http/json_body.h"
#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra::users_routes {

namespace {

// The match is exact and case-sensitive, so "Draft" is refused.
bool isShareEntityType(std::string_view type) {
    return type == "draft" || type == "package" || type == "collection";
}

// Lets the activity entry carry both target keys each time, with null for the one that was not
// given.
json::value textOrNull(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

// Checks run from cheap to costly: the role before the body is read, then the fields, then the
// store lookups. Nothing is written until all of them pass.
asio::awaitable<http::Response> createShare(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!user->canManage()) co_return errorResp(403, "Viewers cannot share");
    // An empty body is read as an empty object, so it ends in the 400 for missing fields below.
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string entityType = trimmedField(body, "entity_type");
    const std::string entityId = trimmedField(body, "entity_id");
    if (entityType.empty() || entityId.empty()) {
        co_return errorResp(400, "Missing entity_type or entity_id");
    }
    if (!isShareEntityType(entityType)) {
        co_return errorResp(400, "Invalid entity_type. Must be draft, package, or collection");
    }
    // At least one target is needed. Both may be given, and then each must exist and both go into
    // the same shareEntity call.
    const auto withUser = textField(body, "shared_with_user");
    const auto withGroup = textField(body, "shared_with_group");
    if (!withUser && !withGroup) {
        co_return errorResp(400, "Must specify shared_with_user or shared_with_group");
    }
    // A request without a permission gets the view permission; a given one must be a known name.
    const std::string permission =
        textField(body, "permission").value_or(std::string(permissions::kView));
    if (!permissions::isKnown(permission)) {
        co_return errorResp(400, "Invalid permission. Must be view, comment, or edit");
    }
    // The store refuses a share whose target does not exist; the client is told which.
    if (withUser && !ctx.users().getUser(*withUser)) co_return errorResp(404, "User not found");
    if (withGroup && !ctx.users().getGroup(*withGroup)) {
        co_return errorResp(404, "Group not found");
    }
    const json::object share =
        ctx.users().shareEntity(entityType, entityId, permission, user->id, withUser, withGroup);
    // Logged after the store call, so a share that throws leaves no activity entry.
    ctx.users().logActivity("share", user->id, entityType, entityId,
                            json::object{{"shared_with_user", textOrNull(withUser)},
                                         {"shared_with_group", textOrNull(withGroup)},
                                         {"permission", permission}});
    co_return jsonResp(share, 201);
}

asio::awaitable<http::Response> listShares(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    const auto entity = req.queryParam("entity");
    const auto id = req.queryParam("id");
    // Both parameters are needed to list an entity's shares. With only one of them, or none, the
    // answer is the list of shares made with the calling user.
    const auto shares = entity && id ? ctx.users().getSharesForEntity(*entity, *id)
                                     : ctx.users().getSharedWithUser(user->id);
    co_return jsonResp(json::object{{"shares", toArray(shares)}});
}

asio::awaitable<http::Response> deleteShare(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    const std::string id = pathParam(req, 0);
    // A false result becomes the 404 and returns before the log call, so only a removal that
    // happened is recorded.
    if (!ctx.users().unshare(id)) co_return errorResp(404, "Share not found");
    ctx.users().logActivity("delete", user->id, "share", id);
    co_return jsonResp(json::object{{"status", "unshared"}, {"id", id}});
}

}  // namespace zephra::users_routes
