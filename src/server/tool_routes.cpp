/*
 * Reports the bundled tools and installs one by name, both through the bundler the server holds. A
 * null bundler means the platform has no support: the listing says so in an ordinary answer, while
 * an install is refused with a 400.
 */
#include "server/tool_routes.h"
#include "http/json_body.h"

#include <optional>
#include <stdexcept>

#include "core/errors.h"
#include "core/json_util.h"
#include "server/zephra_server.h"
#include "tools/tool_bundler.h"

namespace zephra::tool_routes {

namespace json = boost::json;

boost::asio::awaitable<http::Response> bundled(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    ToolBundler* bundler = server.toolBundler();
    json::object answer;
    // Without a bundler the answer has no "tools" member, so clients must look at "supported"
    // first.
    if (!bundler) {
        answer["supported"] = false;
        co_return http::jsonResponse(answer);
    }
    answer["supported"] = true;
    answer["tools"] = co_await bundler->getAllToolInfo();
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> install(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    ToolBundler* bundler = server.toolBundler();
    if (!bundler)
        co_return http::errorResponse(400, "Tool bundling not supported on this platform");
    const json::object body = co_await http::readJsonObject(request);
    const auto tool = textMember(body, "tool");
    if (!tool) co_return http::errorResponse(400, "Missing tool name");
    const std::string name(*tool);
    std::optional<std::string> path;
    try {
        // Three outcomes are told apart: invalid_argument is the client's error (400), an empty
        // path is a failed install (500), and a path is success. Other exceptions leave the
        // handler.
        path = co_await bundler->ensureTool(name);
    } catch (const std::invalid_argument& e) {
        // A name outside the three tools: the bundler's own parameter error, as the client's.
        co_return http::errorResponse(400, failureText(e));
    }
    if (!path) co_return http::errorResponse(500, "Failed to install " + name);
    json::object answer;
    answer["tool"] = name;
    answer["path"] = *path;
    answer["installed"] = true;
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::tool_routes
