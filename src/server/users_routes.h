// The collaboration routes over the users store: accounts and login, groups and members, shares,
// comment threads and the activity feed. They accept user session tokens only; the server
// registers them when the users service started.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "http/request.h"
#include "http/router.h"
#include "users/user_record.h"

namespace zephra {

class UsersService;

// The signed-in user of a request, or nothing (supplied by the server).
using SessionFunction = std::function<std::optional<UserRecord>(const http::Request&)>;

// The 21 routes in registration order.
std::vector<http::RouteDefinition> buildUsersRoutes(UsersService& users,
                                                    SessionFunction sessionUser);

// The user of "Authorization: Bearer <session token>", checked with validateSession; nothing for
// no header, another scheme, or an unknown or expired token.
std::optional<UserRecord> sessionUserOf(UsersService& users, const http::Request& request);

}  // namespace zephra
