// The ordered route table: the first route whose method and whole-path pattern match answers.
// Every GET route also answers HEAD. No match answers 404 "Route not found".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/path_pattern.h"
#include "http/request.h"
#include "http/response.h"

namespace zephra::http {

using Handler = std::function<asio::awaitable<Response>(Request&)>;

// Who may call a route: anyone; holders of the server token or of a paired device's token (in
// the Authorization header); holders of the server token only, for the routes that hand out or
// change the server's own credentials and configuration (a paired device's token answers 403
// there); the token routes' holders or the bearer of a signed, short-lived link to that very
// path (the media files a page shows); holders of a user session.
enum class Access { Public, Token, ServerToken, TokenOrSignedLink, Session };

struct RouteDefinition {
    std::string method;   // "GET", "POST", "PUT", "DELETE"
    std::string pattern;  // e.g. "/api/jobs/<id>/retry"
    Access access = Access::Token;
    Handler handler;
};

class Router {
  public:
    void add(const RouteDefinition& route);

    // The matching route's index (and its captures), or -1.
    int match(std::string_view method, std::string_view path,
              std::vector<std::string>& captures) const;

    // Matches req, fills req.params and runs the handler; 404 "Route not found" when none matches.
    // Exceptions from handlers propagate.
    asio::awaitable<Response> dispatch(Request& req) const;

    size_t size() const { return routes_.size(); }
    const RouteDefinition& route(size_t i) const { return routes_[i].definition; }

  private:
    struct Entry {
        RouteDefinition definition;
        PathPattern pattern;
    };
    std::vector<Entry> routes_;
};

}  // namespace zephra::http
