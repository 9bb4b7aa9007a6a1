// The activity feed route: entries of one user, of one entity, or the most recent ones.
#include "server/users_route_helpers.h"
#include "users/users_service.h"

namespace zephra::users_routes {

asio::awaitable<http::Response> listActivity(RouteContext ctx) {
    http::Request& req = ctx.request;
    const std::int64_t limit = queryInteger(req, "limit", 50);
    const std::int64_t offset = queryInteger(req, "offset", 0);
    const auto user = req.queryParam("user");
    const auto entity = req.queryParam("entity");
    const auto id = req.queryParam("id");
    std::vector<json::object> entries;
    if (user) {
        entries = ctx.users().getActivityForUser(*user, limit, offset);
    } else if (entity && id) {
        entries = ctx.users().getActivityForEntity(*entity, *id, limit, offset);
    } else {
        entries = ctx.users().getRecentActivity(limit, offset);
    }
    co_return jsonResp(json::object{{"activity", toArray(entries)}});
}

}  // namespace zephra::users_routes
