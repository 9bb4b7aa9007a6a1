#include "server/config_routes.h"

#include <stdexcept>

#include "server/zephra_server.h"

namespace zephra::config_routes {

boost::asio::awaitable<http::Response> get(ZephraServer& server, http::Request&) {
    co_return ZephraServer::_jsonResponse(server.config().safeData());
}

boost::asio::awaitable<http::Response> update(ZephraServer& server, http::Request& request) {
    const boost::json::object changes = co_await ZephraServer::_parseJson(request);
    try {
        server.config().update(changes);
    } catch (const std::invalid_argument& e) {
        co_return ZephraServer::_error(400, e.what());
    }
    boost::json::object answer;
    answer["status"] = "updated";
    co_return ZephraServer::_jsonResponse(answer);
}

}  // namespace zephra::config_routes
