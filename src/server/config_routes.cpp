#include "server/config_routes.h"
#include "http/json_body.h"

#include <stdexcept>

#include "core/app_config.h"
#include "http/server_limits.h"
#include "server/zephra_server.h"

namespace zephra::config_routes {

boost::asio::awaitable<http::Response> get(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    co_return http::jsonResponse(server.config().safeData());
}

boost::asio::awaitable<http::Response> update(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const boost::json::object changes = co_await http::readJsonObject(request);
    try {
        // The change is tried on a copy with the rules the next start applies, so a setting
        // that would stop the server is refused and the file keeps what it had.
        AppConfig candidate = server.config();
        candidate.apply(changes);
        candidate.checkStartSettings();
        (void)http::ServerLimits::fromConfig(candidate);
        server.config().update(changes);
    } catch (const std::invalid_argument& e) {
        co_return http::errorResponse(400, e.what());
    } catch (const ConfigTypeError& e) {
        co_return http::errorResponse(400, e.what());
    }
    boost::json::object answer;
    answer["status"] = "updated";
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::config_routes
