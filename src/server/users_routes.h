// The collaboration routes over the users store: accounts and login, groups and members, shares,
// comment threads and the activity feed. They accept user session tokens only; the server
// registers them when the users service started.
#pragma once

#include <optional>
#include <vector>

#include "http/request.h"
#include "server/server_route.h"
#include "users/user_record.h"

namespace zephra {

class UsersService;

// The 21 rows in registration order.
const std::vector<ServerRoute>& buildUsersRoutes();

// The user of "Authorization: Bearer <session token>", checked with validateSession; nothing for
// no header, another scheme, or an unknown or expired token.
std::optional<UserRecord> sessionUserOf(UsersService& users, const http::Request& request);

}  // namespace zephra
