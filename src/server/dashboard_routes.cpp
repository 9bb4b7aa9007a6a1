#include "server/dashboard_routes.h"

#include "server/zephra_server.h"

namespace zephra::dashboard_routes {

boost::asio::awaitable<http::Response> root(ZephraServer& server, http::Request&) {
    co_return server._serveFile("dashboard.html", "text/html");
}

boost::asio::awaitable<http::Response> asset(ZephraServer& server, http::Request& request) {
    const std::string& path = request.params.at(0);
    if (!ZephraServer::_isStaticFile(path)) co_return ZephraServer::_error(404, "Not found");
    co_return server._serveFile(path);
}

}  // namespace zephra::dashboard_routes
