// What the collaboration handlers share: the JSON answers, the admin check and the readers of body
// fields, path captures and query numbers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "server/request_fields.h"
#include "server/route_context.h"
#include "server/users_routes.h"
#include "users/user_record.h"

namespace zephra {
class UsersService;
}

namespace zephra::users_routes {

namespace asio = boost::asio;
namespace json = boost::json;

inline http::Response jsonResp(const json::value& body, unsigned status = 200) {
    return http::jsonResponse(body, status);
}
inline http::Response errorResp(unsigned status, std::string_view message) {
    return http::errorResponse(status, message);
}
inline http::Response unauthorizedResp() {
    return http::errorResponse(401, "Unauthorized");
}

// Admin-only routes: `if (!isAdmin(user)) co_return requireAdmin(user);` answers 401
// "Unauthorized" without a user and 403 "Admin access required" for any other role.
inline bool isAdmin(const std::optional<UserRecord>& user) {
    return user && user->isAdmin();
}
http::Response requireAdmin(const std::optional<UserRecord>& user);

// The n-th path capture, percent-decoded (kept as sent when its encoding is invalid).
std::string pathParam(const http::Request& request, size_t index);

// A query parameter read as an integer; fallback when absent or not an integer.
std::int64_t queryInteger(const http::Request& request, std::string_view name,
                          std::int64_t fallback);

json::array toArray(const std::vector<json::object>& rows);

// The handlers, in the order of the route table.
asio::awaitable<http::Response> createUser(RouteContext ctx);
asio::awaitable<http::Response> listUsers(RouteContext ctx);
asio::awaitable<http::Response> getUser(RouteContext ctx);
asio::awaitable<http::Response> updateUser(RouteContext ctx);
asio::awaitable<http::Response> deactivateUser(RouteContext ctx);
asio::awaitable<http::Response> login(RouteContext ctx);
asio::awaitable<http::Response> createGroup(RouteContext ctx);
asio::awaitable<http::Response> listGroups(RouteContext ctx);
asio::awaitable<http::Response> getGroup(RouteContext ctx);
asio::awaitable<http::Response> updateGroup(RouteContext ctx);
asio::awaitable<http::Response> deleteGroup(RouteContext ctx);
asio::awaitable<http::Response> addMember(RouteContext ctx);
asio::awaitable<http::Response> removeMember(RouteContext ctx);
asio::awaitable<http::Response> createShare(RouteContext ctx);
asio::awaitable<http::Response> listShares(RouteContext ctx);
asio::awaitable<http::Response> deleteShare(RouteContext ctx);
asio::awaitable<http::Response> addComment(RouteContext ctx);
asio::awaitable<http::Response> listComments(RouteContext ctx);
asio::awaitable<http::Response> updateComment(RouteContext ctx);
asio::awaitable<http::Response> deleteComment(RouteContext ctx);
asio::awaitable<http::Response> listActivity(RouteContext ctx);

}  // namespace zephra::users_routes
