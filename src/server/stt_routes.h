// The speech routes: backend status and the model catalogue (list, download, delete). Every one
// answers 503 "STT service not available" when the speech service failed to start.
#pragma once

#include "server/server_route.h"

namespace zephra::stt_routes {

// GET /api/stt/status: the service's status JSON.
boost::asio::awaitable<http::Response> status(ZephraServer& server, http::Request& request);
// GET /api/stt/models: the catalogue with presence and local paths.
boost::asio::awaitable<http::Response> models(ZephraServer& server, http::Request& request);
// POST /api/stt/models/download {"model"}: {"model", "path", "downloaded": true} once present.
boost::asio::awaitable<http::Response> download(ZephraServer& server, http::Request& request);
// POST /api/stt/models/delete {"model"}: {"model", "deleted"}.
boost::asio::awaitable<http::Response> remove(ZephraServer& server, http::Request& request);

}  // namespace zephra::stt_routes
