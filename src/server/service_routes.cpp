/*
 * Answers two small status requests: ping sends a body built on its first call and kept for the
 * life of the process, while tools asks the server's resolver for its tool check on each request.
 */
#include "server/service_routes.h"

#include "core/json_util.h"
#include "core/version.h"
#include "server/zephra_server.h"

namespace zephra::service_routes {

boost::asio::awaitable<http::Response> ping(RouteContext) {
    // Made once and shared with every answer, never copied.
    static const auto body = [] {
        boost::json::object o;
        o["status"] = "ok";
        o["name"] = "Zephrahold";
        o["version"] = std::string(appVersion);
        return std::make_shared<const std::string>(toJson(o));
    }();
    http::Response r;
    r.contentType = http::kJsonType;
    r.sharedBody = body;
    co_return r;
}

boost::asio::awaitable<http::Response> tools(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    co_return http::jsonResponse(server.resolver().checkAllTools());
}

}  // namespace zephra::service_routes
