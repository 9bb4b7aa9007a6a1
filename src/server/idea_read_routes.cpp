// The idea store's read routes: mode, pairing information, statistics and the listings.
#include <fmt/format.h>

#include "ideas/clarification_list.h"
#include "ideas/idea_stats.h"
#include "net/local_ip.h"
#include "server/idea_routes.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

namespace {

// A JSON answer whose body is already serialized.
http::Response jsonText(std::string body) {
    http::Response r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

}  // namespace

Handler mode(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    boost::json::object o;
    o["mode"] = server.config().mode();
    o["data_dir"] = server.ideas().dataDir().string();
    co_return http::jsonResponse(o);
}

Handler pairingInfo(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    const std::string host = co_await getLocalIp();
    // The listening port: the configured one, or the one picked when port 0 was configured.
    const int port = server.boundPort() != 0 ? server.boundPort() : server.config().port();
    const std::string token = server.config().authToken();
    boost::json::object o;
    o["host"] = host;
    o["port"] = port;
    o["token"] = token;
    o["name"] = "Zephrahold";
    o["pairing_url"] = fmt::format("zephrahold://{}:{}?token={}", host, port, token);
    co_return http::jsonResponse(o);
}

Handler stats(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    auto record =
        ideas::computeStats(server.ideas().catalogue(), server.ideas().needClarificationFile(),
                            server.ideas().clarifiedFile());
    co_return http::jsonResponse(record.toJson());
}

Handler drafts(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    co_return jsonText(server.ideas().catalogue().draftsJson());
}

Handler packages(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    co_return jsonText(server.ideas().catalogue().packagesJson());
}

Handler clarification(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    boost::json::array items;
    for (auto& item : ideas::getClarificationItems(server.ideas().needClarificationFile())) {
        items.emplace_back(std::move(item));
    }
    co_return http::jsonResponse(items);
}

Handler clarified(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    boost::json::object o;
    o["content"] = ideas::readClarified(server.ideas().clarifiedFile());
    co_return http::jsonResponse(o);
}

}  // namespace zephra::idea_routes
