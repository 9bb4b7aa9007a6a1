// The export routes: the collection (or one status) as a zip of Markdown files with their media
// folders and a manifest, and one draft or package as Markdown or as a standalone HTML page.
#pragma once

#include "server/server_route.h"

namespace zephra::export_routes {

// GET /api/export?status=…&folders=drafts|packages|all: application/zip, as an attachment.
// 400 for an unknown folders value.
boost::asio::awaitable<http::Response> collection(RouteContext ctx);
// GET /api/export/draft?filename=…&format=md|html (md by default): the file as an attachment;
// a name not found in the drafts, then the packages, answers 404 "Draft not found".
boost::asio::awaitable<http::Response> draft(RouteContext ctx);

}  // namespace zephra::export_routes
