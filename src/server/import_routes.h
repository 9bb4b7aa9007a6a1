// POST /api/import: bulk import of draft files; existing drafts are never overwritten.
#pragma once

#include "server/server_route.h"

namespace zephra::import_routes {

// {"drafts": [{"filename", "content"}, ...]} → {"status": "imported", "count": <files written>}.
boost::asio::awaitable<http::Response> importDrafts(RouteContext ctx);

}  // namespace zephra::import_routes
