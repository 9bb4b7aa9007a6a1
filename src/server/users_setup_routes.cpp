#include "server/users_setup_routes.h"

#include <boost/json.hpp>

#include "http/json_body.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"
#include "users/password_rules.h"
#include "users/users_service.h"

namespace zephra::users_setup_routes {

namespace json = boost::json;

asio::awaitable<http::Response> status(RouteContext ctx) {
    const bool enabled = ctx.server.users() != nullptr;
    co_return http::jsonResponse(json::object{{"enabled", enabled}, {"setup_available", !enabled}});
}

asio::awaitable<http::Response> setup(RouteContext ctx) {
    if (ctx.server.users()) co_return http::errorResponse(409, "User accounts already exist");
    const json::object body =
        co_await http::readJsonObject(ctx.request, http::EmptyBody::IsEmptyObject);
    // The same rule as for any new account: a password that is not blank.
    const std::string password = trimmedField(body, "password");
    if (password.empty()) co_return http::errorResponse(400, "Missing password");
    if (const auto problem = passwordProblem(password))
        co_return http::errorResponse(400, *problem);
    // No wait from here on: the check and the creation cannot interleave with another request.
    if (ctx.server.users()) co_return http::errorResponse(409, "User accounts already exist");
    std::optional<UserRecord> admin;
    try {
        admin = ctx.server.startUsersWithFirstAdmin(password);
    } catch (const std::exception& e) {
        co_return http::errorResponse(503, std::string("Users service not available: ") + e.what());
    }
    if (!admin) co_return http::errorResponse(409, "User accounts already exist");
    co_return http::jsonResponse(admin->toJson(), 201);
}

}  // namespace zephra::users_setup_routes
