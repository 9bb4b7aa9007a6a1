// The idea store's read routes: mode, pairing information, statistics and the listings.
#include <fmt/format.h>

#include "ideas/clarification_list.h"
#include "ideas/idea_stats.h"
#include "net/local_ip.h"
#include "server/idea_routes.h"
#include "server/listing_cache.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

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
    co_return co_await server.draftsListingCache().answer(
        ctx.request, server.ideas().catalogue().draftsListing());
}

Handler packages(RouteContext& ctx) {
    ZephraServer& server = ctx.server;
    co_return co_await server.packagesListingCache().answer(
        ctx.request, server.ideas().catalogue().packagesListing());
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
