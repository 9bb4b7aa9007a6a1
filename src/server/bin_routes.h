// The trash and the archive: what was moved there, putting a draft back among the drafts, and
// deleting one for ever. Also the optional emptying of old trash.
#pragma once

#include <chrono>
#include <filesystem>

#include "server/server_route.h"

namespace zephra::bin_routes {

// GET /api/bin?folder=trash|archive: {"folder", "items": [{"filename", "title", "status",
// "date", "size", "moved"}]}, most recently moved first.
boost::asio::awaitable<http::Response> list(RouteContext ctx);
// POST /api/bin/restore {"folder", "filename"}: back into the drafts folder under its name, or a
// numbered one when that is taken: {"status": "restored", "filename"}.
boost::asio::awaitable<http::Response> restore(RouteContext ctx);
// POST /api/bin/delete {"folder", "filename"}: removes the file for good: {"status": "deleted",
// "filename"}.
boost::asio::awaitable<http::Response> remove(RouteContext ctx);

// Removes the trash's Markdown files moved there more than days ago (by the time their entry
// last changed, which a move sets); returns how many went.
std::size_t emptyOldTrash(const std::filesystem::path& trashDir, int days,
                          std::chrono::system_clock::time_point now);

}  // namespace zephra::bin_routes
