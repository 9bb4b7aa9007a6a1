/*
 * Both handlers pass a file name to ZephraServer::_serveFile and then add the dashboard headers to
 * whatever response it gives back.
 */
#include "server/dashboard_routes.h"

#include "http/static_files.h"
#include "server/zephra_server.h"

namespace zephra::dashboard_routes {

boost::asio::awaitable<http::Response> root(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Response res = server._serveFile("dashboard.html", "text/html");
    http::addDashboardHeaders(res);
    co_return res;
}

boost::asio::awaitable<http::Response> asset(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const std::string& path = request.params.at(0);
    // The path comes from the URL, so it is checked before _serveFile gets it.
    if (!ZephraServer::_isStaticFile(path)) co_return http::errorResponse(404, "Not found");
    http::Response res = server._serveFile(path);
    http::addDashboardHeaders(res);
    co_return res;
}

}  // namespace zephra::dashboard_routes
