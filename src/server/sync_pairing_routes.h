// The sync routes of pairing, discovery, file transfer and the offline stores: POST
// /api/sync/pair, GET /api/sync/discover, /file and /pin (sync_pairing_routes.cpp); POST
// /api/sync/capture, GET /api/sync/queue, POST /api/sync/drafts/offline
// (sync_offline_routes.cpp).
#pragma once

#include "server/server_route.h"

namespace zephra::sync_routes {

// POST /api/sync/pair {"pin", "device_id", "device_name", "platform"} (public): {"success": true,
// "auth_token", "server_device_id", "server_name"}; 403 {"success": false, "error": "Invalid or
// expired PIN"}; 429 with Retry-After while the address waits after five wrong PINs.
boost::asio::awaitable<http::Response> pair(RouteContext ctx);
// GET /api/sync/pin/revoked: {"revoked": null | {"revoked_at", "attempts", "addresses"}}, the
// last PIN revoked after five wrong attempts and the addresses they came from.
boost::asio::awaitable<http::Response> revokedPin(RouteContext ctx);
// GET /api/sync/discover: {"discovered": [{"name", "host", "port", "info", "address"}]}.
boost::asio::awaitable<http::Response> discover(RouteContext ctx);
// GET /api/sync/file?path=: an idea file (DRAFTS, PACKAGES) or a media file, served like media;
// 400 "Missing path parameter", 403 "Forbidden" (outside those folders), 404 "File not found".
boost::asio::awaitable<http::Response> file(RouteContext ctx);
// GET /api/sync/pin: {"pin", "expires_in_seconds"}; a new PIN replaces any earlier one.
boost::asio::awaitable<http::Response> pin(RouteContext ctx);

// POST /api/sync/capture {capture object}: {"status": "queued", "queue_size"}.
boost::asio::awaitable<http::Response> capture(RouteContext ctx);
// GET /api/sync/queue: {"queue": [captures], "count"}.
boost::asio::awaitable<http::Response> queue(RouteContext ctx);
// POST /api/sync/drafts/offline {"entity_id", "content", "action", "metadata"}:
// {"status": "saved_offline", "entity_id", "pending_drafts"}.
boost::asio::awaitable<http::Response> offlineDraft(RouteContext ctx);

}  // namespace zephra::sync_routes
