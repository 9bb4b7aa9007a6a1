// The route list of the collaboration area, in registration order.
#include "server/users_routes.h"

#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra {

using namespace users_routes;

std::optional<UserRecord> sessionUserOf(UsersService& users, const http::Request& request) {
    const std::string_view auth = request.header("Authorization");
    // A header shorter than seven characters yields a shorter view here instead of an exception,
    // and so fails the comparison. The match is case-sensitive: "bearer abc" is refused like any
    // other scheme.
    if (auth.substr(0, 7) != "Bearer ") return std::nullopt;
    // The check above proves at least seven characters, so substr(7) stays in range; a header of
    // exactly "Bearer " hands an empty token to validateSession.
    return users.validateSession(auth.substr(7));
}

// The list is built on the first call and the same object is returned afterwards, so callers may
// keep the reference.
const std::vector<ServerRoute>& buildUsersRoutes() {
    using http::Access;
    // Login is the only Public row, because a client has no session token before it has logged in;
    // the other rows ask for Session access.
    static const std::vector<ServerRoute> rows = {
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
    return rows;
}

}  // namespace zephra
