#include "server/tool_routes.h"

#include "server/zephra_server.h"
#include "tools/tool_bundler.h"

namespace zephra::tool_routes {

namespace json = boost::json;

boost::asio::awaitable<http::Response> bundled(ZephraServer& server, http::Request&) {
    ToolBundler* bundler = server.toolBundler();
    json::object answer;
    if (!bundler) {
        answer["supported"] = false;
        co_return ZephraServer::_jsonResponse(answer);
    }
    answer["supported"] = true;
    answer["tools"] = co_await bundler->getAllToolInfo();
    co_return ZephraServer::_jsonResponse(answer);
}

boost::asio::awaitable<http::Response> install(ZephraServer& server, http::Request& request) {
    ToolBundler* bundler = server.toolBundler();
    if (!bundler)
        co_return ZephraServer::_error(400, "Tool bundling not supported on this platform");
    const json::object body = co_await ZephraServer::_parseJson(request);
    const json::value* tool = body.if_contains("tool");
    if (!tool || tool->is_null()) co_return ZephraServer::_error(400, "Missing tool name");
    // Another JSON type, or a name outside the three tools, fails the request (500).
    const std::string name(tool->as_string());
    const auto path = co_await bundler->ensureTool(name);
    if (!path) co_return ZephraServer::_error(500, "Failed to install " + name);
    json::object answer;
    answer["tool"] = name;
    answer["path"] = *path;
    answer["installed"] = true;
    co_return ZephraServer::_jsonResponse(answer);
}

}  // namespace zephra::tool_routes
