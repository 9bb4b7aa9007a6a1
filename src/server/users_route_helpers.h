// What the collaboration handlers share: their context, the JSON answers, the admin check, the
// body reader and the readers of body fields, path captures and query numbers.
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
#include "users/user_record.h"
#include "server/users_routes.h"

namespace zephra {
class UsersService;
}

namespace zephra::users_routes {

namespace asio = boost::asio;
namespace json = boost::json;

struct Context {
    UsersService& users;
    SessionFunction sessionUser;
};

using Handler = asio::awaitable<http::Response> (*)(Context&, http::Request&);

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

// The body as a JSON object; an empty body is an empty object. Anything else throws (500).
asio::awaitable<json::object> parseJsonBody(http::Request& request);

// A text field: nothing when absent or null; throws (500) when it holds another JSON type.
std::optional<std::string> optionalText(const json::object& body, std::string_view key);
// A text field with surrounding whitespace removed; "" when absent or null.
std::string trimmedText(const json::object& body, std::string_view key);
std::string trim(std::string_view text);

// The n-th path capture, percent-decoded (kept as sent when its encoding is invalid).
std::string pathParam(const http::Request& request, size_t index);

// A query parameter read as an integer; fallback when absent or not an integer.
std::int64_t queryInteger(const http::Request& request, std::string_view name,
                          std::int64_t fallback);

json::array toArray(const std::vector<json::object>& rows);

// The handlers, in the order of the route table.
asio::awaitable<http::Response> createUser(Context& ctx, http::Request& req);
asio::awaitable<http::Response> listUsers(Context& ctx, http::Request& req);
asio::awaitable<http::Response> getUser(Context& ctx, http::Request& req);
asio::awaitable<http::Response> updateUser(Context& ctx, http::Request& req);
asio::awaitable<http::Response> deactivateUser(Context& ctx, http::Request& req);
asio::awaitable<http::Response> login(Context& ctx, http::Request& req);
asio::awaitable<http::Response> createGroup(Context& ctx, http::Request& req);
asio::awaitable<http::Response> listGroups(Context& ctx, http::Request& req);
asio::awaitable<http::Response> getGroup(Context& ctx, http::Request& req);
asio::awaitable<http::Response> updateGroup(Context& ctx, http::Request& req);
asio::awaitable<http::Response> deleteGroup(Context& ctx, http::Request& req);
asio::awaitable<http::Response> addMember(Context& ctx, http::Request& req);
asio::awaitable<http::Response> removeMember(Context& ctx, http::Request& req);
asio::awaitable<http::Response> createShare(Context& ctx, http::Request& req);
asio::awaitable<http::Response> listShares(Context& ctx, http::Request& req);
asio::awaitable<http::Response> deleteShare(Context& ctx, http::Request& req);
asio::awaitable<http::Response> addComment(Context& ctx, http::Request& req);
asio::awaitable<http::Response> listComments(Context& ctx, http::Request& req);
asio::awaitable<http::Response> updateComment(Context& ctx, http::Request& req);
asio::awaitable<http::Response> deleteComment(Context& ctx, http::Request& req);
asio::awaitable<http::Response> listActivity(Context& ctx, http::Request& req);

}  // namespace zephra::users_routes
