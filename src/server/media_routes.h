// The media routes: asking for a link to be downloaded, listing an idea's media files, serving a
// media file (whole or one byte range) and deleting one.
#pragma once

#include "server/server_route.h"

namespace zephra::media_routes {

// POST /api/media/ingest {"url", "idea"}: enqueues a download; {"status": "queued", "job_id"}.
boost::asio::awaitable<http::Response> ingest(RouteContext ctx);
// GET /api/media/<idea|.+>: {"idea", "files": [{"name", "subdir", "size", "type"}]}.
boost::asio::awaitable<http::Response> list(RouteContext ctx);
// GET /media/<path|.+>: the file's bytes; a Range header asks for one slice (206).
boost::asio::awaitable<http::Response> file(RouteContext ctx);
// POST /api/media/delete {"idea", "file"}: {"status": "deleted"}.
boost::asio::awaitable<http::Response> remove(RouteContext ctx);

}  // namespace zephra::media_routes
