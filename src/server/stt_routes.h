// The speech routes: backend status and the model catalogue (list, download, delete). Every one
// needs the speech service (503 "STT service not available" when it failed to start).
#pragma once

#include "server/server_route.h"

namespace zephra::stt_routes {

// GET /api/stt/status: the service's status JSON.
boost::asio::awaitable<http::Response> status(RouteContext ctx);
// GET /api/stt/models: the catalogue with presence and local paths.
boost::asio::awaitable<http::Response> models(RouteContext ctx);
// POST /api/stt/models/download {"model"}: {"model", "path", "downloaded": true} once present.
boost::asio::awaitable<http::Response> download(RouteContext ctx);
// POST /api/stt/models/delete {"model"}: {"model", "deleted"}.
boost::asio::awaitable<http::Response> remove(RouteContext ctx);

}  // namespace zephra::stt_routes
