// The backup routes: the state of scheduled backups and the last backup, and a backup on demand.
#pragma once

#include "server/server_route.h"

namespace zephra::backup_routes {

// GET /api/backup: {"running", "every_hours", "keep", "last": null | {"time", "ok", "file",
// "bytes", "size", "files", "error"}}; 503 without the backup component.
boost::asio::awaitable<http::Response> status(RouteContext ctx);
// POST /api/backup: starts a backup now: 202 {"status": "started"}; 409 while one runs.
boost::asio::awaitable<http::Response> start(RouteContext ctx);

}  // namespace zephra::backup_routes
