// The search route: full-text search over the drafts and packages.
#pragma once

#include <string>

#include "server/server_route.h"

namespace zephra::search_routes {

// GET /api/search?q=…&status=…&limit=…&offset=…: {"query", "total", "limit", "offset",
// "indexing", "results": [{"kind", "filename", "field", "snippet", "score", "record"}]}, best
// match first. 400 with the reason for a bad query or parameter; 503 without the search index.
boost::asio::awaitable<http::Response> search(RouteContext ctx);

// The text of the comments and replies on a draft or package ("draft"/"package", file name), one
// per line; empty when the users store cannot be read.
std::string commentsText(UsersService& users, const std::string& entityType,
                         const std::string& entityId);
// Tells the search index that the comments on a draft or package changed.
void noteCommentChange(ZephraServer& server, const std::string& entityType,
                       const std::string& entityId);

}  // namespace zephra::search_routes
