// The tool bundler's routes: where each tool is found with its version, and installing one.
#pragma once

#include "server/server_route.h"

namespace zephra::tool_routes {

// GET /api/tools/bundled: {"supported": true, "tools": {...}}, or {"supported": false}.
boost::asio::awaitable<http::Response> bundled(RouteContext ctx);
// POST /api/tools/install {"tool"}: {"tool", "path", "installed": true} once installed.
boost::asio::awaitable<http::Response> install(RouteContext ctx);

}  // namespace zephra::tool_routes
