// The way in to user accounts on a server that has none yet: whether the users routes are on,
// and creating the first administrator with the server token, which starts the users service
// without a restart.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/response.h"
#include "server/route_context.h"

namespace zephra::users_setup_routes {

namespace asio = boost::asio;

// GET /api/users/status: {"enabled": bool, "setup_available": bool}.
asio::awaitable<http::Response> status(RouteContext ctx);

// POST /api/users/setup {"password"}: creates the administrator "admin" while no
// account exists and starts the users service; 409 once any account exists.
asio::awaitable<http::Response> setup(RouteContext ctx);

}  // namespace zephra::users_setup_routes
