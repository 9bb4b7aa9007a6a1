// The route list of the collaboration area, in registration order.
#include "server/users_routes.h"

#include <memory>

#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra {

using namespace users_routes;

std::optional<UserRecord> sessionUserOf(UsersService& users, const http::Request& request) {
    const std::string_view auth = request.header("Authorization");
    if (auth.substr(0, 7) != "Bearer ") return std::nullopt;
    return users.validateSession(auth.substr(7));
}

std::vector<http::RouteDefinition> buildUsersRoutes(UsersService& users,
                                                    SessionFunction sessionUser) {
    struct Row {
        const char* method;
        const char* pattern;
        http::Access access;
        Handler handler;
    };
    using http::Access;
    static const Row rows[] = {
        {"POST", "/api/users", Access::Session, &createUser},
        {"GET", "/api/users", Access::Session, &listUsers},
        {"GET", "/api/users/<id>", Access::Session, &getUser},
        {"PUT", "/api/users/<id>", Access::Session, &updateUser},
        {"DELETE", "/api/users/<id>", Access::Session, &deactivateUser},
        {"POST", "/api/auth/login", Access::Public, &login},
        {"POST", "/api/groups", Access::Session, &createGroup},
        {"GET", "/api/groups", Access::Session, &listGroups},
        {"GET", "/api/groups/<id>", Access::Session, &getGroup},
        {"PUT", "/api/groups/<id>", Access::Session, &updateGroup},
        {"DELETE", "/api/groups/<id>", Access::Session, &deleteGroup},
        {"POST", "/api/groups/<id>/members", Access::Session, &addMember},
        {"DELETE", "/api/groups/<id>/members/<uid>", Access::Session, &removeMember},
        {"POST", "/api/shares", Access::Session, &createShare},
        {"GET", "/api/shares", Access::Session, &listShares},
        {"DELETE", "/api/shares/<id>", Access::Session, &deleteShare},
        {"POST", "/api/comments", Access::Session, &addComment},
        {"GET", "/api/comments", Access::Session, &listComments},
        {"PUT", "/api/comments/<id>", Access::Session, &updateComment},
        {"DELETE", "/api/comments/<id>", Access::Session, &deleteComment},
        {"GET", "/api/activity", Access::Session, &listActivity},
    };
    auto context = std::make_shared<Context>(Context{users, std::move(sessionUser)});
    std::vector<http::RouteDefinition> routes;
    routes.reserve(std::size(rows));
    for (const Row& row : rows) {
        Handler fn = row.handler;
        routes.push_back({row.method, row.pattern, row.access,
                          [context, fn](http::Request& req) { return fn(*context, req); }});
    }
    return routes;
}

}  // namespace zephra
