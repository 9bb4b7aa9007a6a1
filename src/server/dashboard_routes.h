// The web dashboard's files: the page at "/" and the public catch-all for its assets.
#pragma once

#include "server/server_route.h"

namespace zephra::dashboard_routes {

// Both answer with the dashboard's security headers (http::addDashboardHeaders).
// GET /: dashboard.html as text/html.
boost::asio::awaitable<http::Response> root(RouteContext ctx);
// GET /<path|.+>: a static file of the dashboard, else 404 {"error": "Not found"}.
boost::asio::awaitable<http::Response> asset(RouteContext ctx);

}  // namespace zephra::dashboard_routes
