// The server's route table, in registration order: the first matching row answers, so the order
// of the rows is part of the behaviour (the catch-all stays last). Areas add their rows at their
// places below.
#include <vector>

#include "server/dashboard_routes.h"
#include "server/service_routes.h"
#include "server/zephra_server.h"
#include "users/users_routes.h"
#include "users/users_service.h"

namespace zephra {

namespace {

using http::Access;

const std::vector<ServerRoute>& coreRoutes() {
    static const std::vector<ServerRoute> rows = {
        {"GET", "/", Access::Public, &dashboard_routes::root},
        {"GET", "/api/ping", Access::Public, &service_routes::ping},
        // idea store: mode, pairing info, stats, drafts, packages, clarification lists
        // GET /api/config
        {"GET", "/api/tools", Access::Token, &service_routes::tools},
        // media listing, jobs, event stream, media files
        // idea store writes: drafts save/new/delete/archive/promote/score, clarification
        // media ingest/upload/delete, config update, job retry, import
        // sync routes
    };
    return rows;
}

// Rows after the users routes.
const std::vector<ServerRoute>& tailRoutes() {
    static const std::vector<ServerRoute> rows = {
        // tools bundled/install, speech status and models
        {"GET", "/<path|.+>", Access::Public, &dashboard_routes::asset},
    };
    return rows;
}

}  // namespace

http::Router ZephraServer::_buildRouter() {
    http::Router router;
    auto add = [&](const ServerRoute& row) {
        http::Handler handler;
        ServerHandler fn = row.handler;
        if (row.access == Access::Token) {
            handler = [this, fn](http::Request& req) -> asio::awaitable<http::Response> {
                if (!_checkAuth(req)) co_return _error(401, "Unauthorized");
                co_return co_await fn(*this, req);
            };
        } else {
            handler = [this, fn](http::Request& req) { return fn(*this, req); };
        }
        router.add({row.method, row.pattern, row.access, std::move(handler)});
    };
    for (const auto& row : coreRoutes()) add(row);
    // users routes go here, only when the users service started
    if (users_) {
        UsersService& users = *users_;
        auto sessionUser = [&users](const http::Request& req) { return sessionUserOf(users, req); };
        for (auto& route : buildUsersRoutes(users, sessionUser)) {
            const auto& m = route.method;
            if (m == "GET" || m == "POST" || m == "PUT" || m == "DELETE") router.add(route);
        }
    }
    for (const auto& row : tailRoutes()) add(row);
    return router;
}

}  // namespace zephra
