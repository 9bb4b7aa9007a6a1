// Account routes: create, list, read, update and deactivate users, and log in.
#include "http/json_body.h"
#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra::users_routes {

namespace {

// Keeps the order it is given; no users give an empty array, not null.
json::array usersArray(const std::vector<UserRecord>& users) {
    json::array out;
    for (const auto& u : users) out.push_back(u.toJson());
    return out;
}

}  // namespace

// ctx is taken by value, so it lives in the coroutine's frame and the references into it stay
// valid across co_await. The admin check comes before the body is read, and user is dereferenced
// only after it.
asio::awaitable<http::Response> createUser(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!isAdmin(user)) co_return requireAdmin(user);
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string username = trimmedField(body, "username");
    const std::string password = trimmedField(body, "password");
    if (username.empty() || password.empty()) {
        co_return errorResp(400, "Missing username or password");
    }
    const auto displayName = textField(body, "display_name");
    // A body without a role makes a viewer; a role that is given must be a known one, or nothing
    // is created.
    const std::string role = textField(body, "role").value_or(std::string(roles::kViewer));
    if (!roles::isKnown(role)) {
        co_return errorResp(400, "Invalid role. Must be admin, editor, or viewer");
    }
    if (ctx.users().getUserByUsername(username))
        co_return errorResp(409, "Username already exists");
    const UserRecord created = ctx.users().createUser(username, password, role, displayName);
    // Filed under the acting admin's id with the new account as its target. The details carry the
    // username only, not the password.
    ctx.users().logActivity("create", user->id, "user", created.id,
                            json::object{{"username", username}});
    co_return jsonResp(created.toJson(), 201);
}

asio::awaitable<http::Response> listUsers(RouteContext ctx) {
    http::Request& req = ctx.request;
    // Only the exact text "true" counts; "1" or "TRUE" lists as if the parameter were absent.
    const bool includeInactive = req.queryParam("include_inactive") == "true";
    co_return jsonResp(json::object{{"users", usersArray(ctx.users().listUsers(includeInactive))}});
}

asio::awaitable<http::Response> getUser(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto found = ctx.users().getUser(pathParam(req, 0));
    if (!found) co_return errorResp(404, "User not found");
    co_return jsonResp(found->toJson());
}

// Needs a user in ctx, as it is dereferenced at once. Users may change their own account and
// admins any, and the refusal comes before the id is looked up.
asio::awaitable<http::Response> updateUser(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    const std::string id = pathParam(req, 0);
    if (user->id != id && !user->isAdmin()) co_return errorResp(403, "Cannot update other users");
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    // Tests for the key, not its value, so a non-admin who sends back their present role is
    // refused as well.
    if (body.contains("role") && !user->isAdmin()) {
        co_return errorResp(403, "Only admins can change roles");
    }
    // Fields left out of the body stay empty optionals and are passed on as such, which keeps "not
    // given" apart from an empty text.
    const auto role = textField(body, "role");
    if (role && !roles::isKnown(*role)) co_return errorResp(400, "Invalid role");
    const auto displayName = textField(body, "display_name");
    const auto password = textField(body, "password");
    const auto updated = ctx.users().updateUser(id, displayName, password, role);
    if (!updated) co_return errorResp(404, "User not found");
    ctx.users().logActivity("update", user->id, "user", id);
    co_return jsonResp(updated->toJson());
}

asio::awaitable<http::Response> deactivateUser(RouteContext ctx) {
    http::Request& req = ctx.request;
    const auto& user = ctx.user;
    if (!isAdmin(user)) co_return requireAdmin(user);
    const std::string id = pathParam(req, 0);
    // Compared before anything is changed, so admins cannot shut themselves out by this route.
    if (id == user->id) co_return errorResp(400, "Cannot deactivate yourself");
    if (!ctx.users().deactivateUser(id)) co_return errorResp(404, "User not found");
    // The log's word for this is "delete" while the answer says "deactivated"; a search of the log
    // has to use the former.
    ctx.users().logActivity("delete", user->id, "user", id);
    co_return jsonResp(json::object{{"status", "deactivated"}, {"id", id}});
}

asio::awaitable<http::Response> login(RouteContext ctx) {
    http::Request& req = ctx.request;
    const json::object body = co_await http::readJsonObject(req, http::EmptyBody::IsEmptyObject);
    const std::string username = trimmedField(body, "username");
    const std::string password = trimmedField(body, "password");
    if (username.empty() || password.empty()) {
        co_return errorResp(400, "Missing username or password");
    }
    // Guessing is slowed down per account and per address; a waiting one is not even tried.
    const std::string& address = req.remoteAddress;
    // Returns before loginAttempted, so a request turned away here is not recorded as an attempt
    // and its password is not checked.
    if (const auto wait = ctx.users().loginWait(username, address); wait.count() > 0) {
        co_return tooManyAttempts(wait);
    }
    // Recorded before the co_await below: while this coroutine is suspended other logins can run,
    // and they must already find this attempt counted.
    ctx.users().loginAttempted(username, address);
    const auto user = co_await ctx.users().authenticateOffLoop(username, password);
    // One answer for every failed login, so the reply does not tell whether the name or the
    // password was wrong.
    if (!user) co_return errorResp(401, "Invalid username or password");
    ctx.users().loginSucceeded(username, address);
    // Reached only with an authenticated user; the token goes out in the answer and is kept out of
    // the activity log.
    const std::string token = ctx.users().createSession(user->id);
    ctx.users().logActivity("login", user->id, std::nullopt, std::nullopt,
                            json::object{{"username", username}});
    co_return jsonResp(json::object{{"token", token}, {"user", user->toJson()}});
}

}  // namespace zephra::users_routes
