/*
 * Keeps the routes in the order they were added and scans them for the first match, so a narrow
 * pattern must be added before a broad one that covers it. dispatch lets match write the captures
 * straight into req.params before it calls the handler.
 */
#include "http/router.h"

namespace zephra::http {

void Router::add(const RouteDefinition& route) {
    // The pattern is compiled before the entry is stored, so a malformed one throws here and
    // leaves the table unchanged.
    routes_.push_back(Entry{route, PathPattern(route.pattern)});
}

int Router::match(std::string_view method, std::string_view path,
                  std::vector<std::string>& captures) const {
    const bool head = method == "HEAD";
    for (size_t i = 0; i < routes_.size(); ++i) {
        const auto& m = routes_[i].definition.method;
        // A GET route added earlier takes a HEAD request even when a HEAD route follows.
        if (m != method && !(head && m == "GET")) continue;
        if (routes_[i].pattern.match(path, captures)) return static_cast<int>(i);
    }
    // When no route has the method, no pattern ran to clear the caller's old captures.
    captures.clear();
    return -1;
}

namespace {

asio::awaitable<Response> notFound() {
    co_return textResponse(404, "Route not found");
}

}  // namespace

// Not a coroutine itself: the handler's own awaitable is handed back, one frame fewer per request.
asio::awaitable<Response> Router::dispatch(Request& req) const {
    int index = match(req.method, req.path, req.params);
    if (index < 0) return notFound();
    return routes_[static_cast<size_t>(index)].definition.handler(req);
}

}  // namespace zephra::http
