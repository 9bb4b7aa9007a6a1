// The media routes: asking for a link to be downloaded, listing an idea's media files, serving a
// media file (whole or one byte range) and deleting one.
#pragma once

#include "server/server_route.h"

namespace zephra::media_routes {

// POST /api/media/ingest {"url", "idea"}: enqueues a download; {"status": "queued", "job_id"}.
boost::asio::awaitable<http::Response> ingest(RouteContext ctx);
// GET /api/media/<idea|.+>: {"idea", "files": [{"name", "subdir", "size", "type"}]}.
boost::asio::awaitable<http::Response> list(RouteContext ctx);
// GET /media/<path|.+>: the file's bytes; a Range header asks for one slice (206). Opened by a
// token or by a signed link from links().
boost::asio::awaitable<http::Response> file(RouteContext ctx);
// POST /api/media/delete {"idea", "file"}: {"status": "deleted"}.
boost::asio::awaitable<http::Response> remove(RouteContext ctx);
// POST /api/media/links {"idea", "files": [paths below the idea's folder]}: {"links": {path:
// "/media/...?expires=...&signature=..."}, "expires_in_seconds"}, addresses a page can put in
// <img>, <video> and <audio> without a token; 400 when a field is missing or not text, 403 when
// a path leaves the media folder.
boost::asio::awaitable<http::Response> links(RouteContext ctx);

}  // namespace zephra::media_routes
