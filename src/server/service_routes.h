// Small service routes: liveness, tool availability.
#pragma once

#include "server/server_route.h"

namespace zephra::service_routes {

// GET /api/ping: {"status": "ok", "name": "Zephrahold", "version": ...}
boost::asio::awaitable<http::Response> ping(RouteContext ctx);
// GET /api/tools: the resolver's tool check map.
boost::asio::awaitable<http::Response> tools(RouteContext ctx);

}  // namespace zephra::service_routes
