// The API's description in OpenAPI 3.1: the JSON document kept in server/openapi.json, compiled
// into the program and served at GET /api/openapi.json with this server's version.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "http/response.h"
#include "server/route_context.h"

namespace zephra::openapi_routes {

// The document as served: the compiled-in text, parsed once, with info.version set to the
// application's version. Throws when the compiled-in text is not a JSON object.
const boost::json::object& document();

// A route pattern in the document's path form: "<name>" and "<name|regex>" become "{name}".
std::string documentPath(std::string_view pattern);

// GET /api/openapi.json: the document as application/json.
boost::asio::awaitable<http::Response> serve(RouteContext ctx);

}  // namespace zephra::openapi_routes
