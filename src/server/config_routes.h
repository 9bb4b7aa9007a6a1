// The configuration over HTTP: the safe view for clients and a one-level merge of changes.
#pragma once

#include "server/server_route.h"

namespace zephra::config_routes {

// GET /api/config: the configuration without the server token, the API key masked.
boost::asio::awaitable<http::Response> get(RouteContext ctx);
// POST /api/config: merges a JSON object of changes; {"status": "updated"}, or 400 with the
// reason when a section or known setting gets a value of the wrong type.
boost::asio::awaitable<http::Response> update(RouteContext ctx);

}  // namespace zephra::config_routes
