// The version history routes: a note's versions, one version's text, and restoring one.
#pragma once

#include "server/server_route.h"

namespace zephra::history_routes {

// GET /api/history?filename=…&kind=draft|package: {"kind", "filename", "versions": [{"id",
// "time", "size", "origin", "detail"}]}, newest first. 400 without a file name or for another
// kind; 503 while the history is off.
boost::asio::awaitable<http::Response> list(RouteContext ctx);
// GET /api/history/<id>: the version with its "content"; 404 "Version not found".
boost::asio::awaitable<http::Response> get(RouteContext ctx);
// POST /api/history/restore {"id"}: writes the version's text back as the note's text (itself
// a new version, and an edit peers receive like any other): {"status": "restored", "kind",
// "filename", "version"}.
boost::asio::awaitable<http::Response> restore(RouteContext ctx);

}  // namespace zephra::history_routes
