// Comment routes: add a comment or reply, read a thread, edit and delete comments.
#include "http/json_body.h"
#include "server/search_routes.h"
#include "server/users_route_helpers.h"
#include "users/access_rules.h"
#include "users/users_service.h"

namespace zephra::users_routes {

namespace {

bool isCommentEntityType(std::string_view type) {
    return type == "draft" || type == "package";
}

// A missing key, null or another type gives an empty text instead of an exception. In
// refuseCommentChange() a row without a user_id thus matches no real user, and only an admin may
// change it.
std::string textOf(const json::object& row, std::string_view key) {
    const json::value* v = row.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Why the user may not change the comment: 404 when it does not exist, 403 with the refusal
// when it is another user's and the user is no admin; nothing when the change may go ahead.
std::optional<http::Response> refuseCommentChange(RouteContext& ctx, const UserRecord& user,
                                                  const std::string& id, std::string_view refusal) {
    // Existence is checked before ownership, so an unknown id is a 404 for everyone, admins
    // included.
    const auto comment = ctx.users().getComment(id);
    if (!comment) return errorResp(404, "Comment not found");
    if (textOf(*comment, "user_id") != user.id && !user.isAdmin()) {
        return errorResp(403, refusal);
    }
    return std::nullopt;
}

// The search index holds the comments of the comment's draft or package.
void reindexEntityOf(RouteContext& ctx, const std::string& commentId) {
    // Looks up the entity through the comment, so it works only while the comment exists.
    // deleteComment() therefore reads the row beforehand and does not call this.
    if (const auto comment = ctx.users().getComment(commentId)) {
        search_routes::noteCommentChange(ctx.server, textOf(*comment, "entity_type"),
                                         textOf(*comment, "entity_id"));
    }
}

}  // namespace

// Checks run from cheap to costly: required fields, the entity type, the user's permission, then
// the parent. Nothing is stored until all have passed. ctx.user must hold a user.
asio::awaitable<http::Response> addComment(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    // An empty body is read as an empty object, so it gets the 400 for missing fields below.
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string entityType = trimmedField(body, "entity_type");
    const std::string entityId = trimmedField(body, "entity_id");
    const std::string content = trimmedField(body, "content");
    // Absent for a comment that starts a thread, set for a reply.
    const auto parentId = textField(body, "parent_id");
    if (entityType.empty() || entityId.empty()) {
        co_return errorResp(400, "Missing entity_type or entity_id");
    }
    if (content.empty()) co_return errorResp(400, "Missing content");
    if (!isCommentEntityType(entityType)) {
        co_return errorResp(400, "Invalid entity_type. Must be draft or package");
    }
    if (!canUserAccess(ctx.users(), user->id, entityType, entityId, "comment")) {
        co_return errorResp(403, "No comment permission on this entity");
    }
    if (parentId) {
        // A reply belongs to the thread of its own entity: a parent on another entity would put
        // the reply under a thread the permission above does not cover.
        const auto parent = ctx.users().getComment(*parentId);
        // A reply sent for draft A whose parent belongs to package B gets the same 404 as one with
        // an unknown parent.
        if (!parent || textOf(*parent, "entity_type") != entityType ||
            textOf(*parent, "entity_id") != entityId) {
            co_return errorResp(404, "Parent comment not found");
        }
    }
    const json::object comment =
        ctx.users().addComment(entityType, entityId, user->id, content, parentId);
    // Logged under the draft or package, with the comment's id as a detail, so it shows in that
    // entity's activity.
    ctx.users().logActivity("comment", user->id, entityType, entityId,
                            json::object{{"comment_id", comment.at("id")}});
    // Comes after the comment is stored, so that the index can pick up the new text.
    search_routes::noteCommentChange(ctx.server, entityType, entityId);
    co_return jsonResp(comment, 201);
}

asio::awaitable<http::Response> listComments(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto entity = req.queryParam("entity");
    const auto id = req.queryParam("id");
    if (!entity || !id) co_return errorResp(400, "Missing entity or id query parameter");
    json::array comments;
    for (auto& comment : ctx.users().getCommentsForEntity(*entity, *id)) {
        // Replies are fetched with one call for each comment returned, and one level deep: replies
        // to a reply are not asked for here.
        comment["replies"] = toArray(ctx.users().getReplies(textOf(comment, "id")));
        comments.push_back(std::move(comment));
    }
    co_return jsonResp(json::object{{"comments", std::move(comments)}});
}

asio::awaitable<http::Response> updateComment(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    const std::string id = pathParam(req, 0);
    // Refuses before the body is read, so a user without the right to edit gets 404 or 403
    // whatever was sent.
    if (auto refused = refuseCommentChange(ctx, *user, id, "Cannot edit another user's comment")) {
        co_return std::move(*refused);
    }
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string content = trimmedField(body, "content");
    if (content.empty()) co_return errorResp(400, "Missing content");
    const auto updated = ctx.users().updateComment(id, content);
    // The comment existed at the check above, but reading the body can suspend this handler, and
    // another request may delete it meanwhile.
    if (!updated) co_return errorResp(404, "Comment not found");
    reindexEntityOf(ctx, id);
    co_return jsonResp(*updated);
}

asio::awaitable<http::Response> deleteComment(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    const std::string id = pathParam(req, 0);
    if (auto refused =
            refuseCommentChange(ctx, *user, id, "Cannot delete another user's comment")) {
        co_return std::move(*refused);
    }
    // Read before the deletion, because afterwards nothing tells which draft or package the
    // comment belonged to.
    const auto comment = ctx.users().getComment(id);
    ctx.users().deleteComment(id);
    if (comment) {
        // Told after the deletion, so that the index no longer finds the removed text.
        search_routes::noteCommentChange(ctx.server, textOf(*comment, "entity_type"),
                                         textOf(*comment, "entity_id"));
    }
    // Here the entity is the comment itself, unlike in addComment(), which logs under the draft or
    // package.
    ctx.users().logActivity("delete", user->id, "comment", id);
    co_return jsonResp(json::object{{"status", "deleted"}, {"id", id}});
}
}  // namespace zephra::users_routes
