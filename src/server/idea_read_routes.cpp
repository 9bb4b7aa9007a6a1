// The idea store's read routes: mode, pairing information, statistics and the listings.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json_util.h"
#include "ideas/clarification_list.h"
#include "ideas/idea_stats.h"
#include "net/local_ip.h"
#include "server/idea_routes.h"
#include "server/listing_cache.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

// The answer is made again only when the mode or the data folder differ from the last one made
// on this thread (each server runs on one thread; a process may hold several servers).
Handler mode(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    struct Answer {
        std::string mode;
        std::string dataDir;
        std::shared_ptr<const std::string> body;
    };
    thread_local Answer last;
    const std::string_view mode = server.config().modeView();
    const std::string& dataDir = server.ideas().dataDir().native();
    if (!last.body || last.mode != mode || last.dataDir != dataDir) {
        boost::json::object o;
        o["mode"] = mode;
        o["data_dir"] = dataDir;
        last = Answer{std::string(mode), dataDir, std::make_shared<const std::string>(toJson(o))};
    }
    http::Response r;
    r.contentType = http::kJsonType;
    r.sharedBody = last.body;
    co_return r;
}

Handler pairingInfo(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    // Where this server is reached: its bind address when it names one, else the LAN address.
    const std::string host = reachableHost(server.config().bind());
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

Handler stats(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    auto& catalogue = server.ideas().catalogue();
    // The files are read off the loop; the counts below then find the catalogue up to date.
    co_await server.draftsListingCache().refresh(catalogue.drafts(), catalogue.media());
    co_await server.packagesListingCache().refresh(catalogue.packages(), catalogue.media());
    auto record = ideas::computeStats(catalogue, server.ideas().needClarificationFile(),
                                      server.ideas().clarifiedFile());
    co_return http::jsonResponse(record.toJson());
}

namespace {

// Where the listing files are kept: a folder of the data folder (the same disk as the drafts).
std::filesystem::path listingCacheFolder(ZephraServer& server) {
    return server.ideas().dataDir() / ".listing-cache";
}

}  // namespace

Handler drafts(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    auto& catalogue = server.ideas().catalogue();
    co_return co_await server.draftsListingCache().answer(
        ctx.request, catalogue.drafts(), catalogue.media(), listingCacheFolder(server));
}

Handler packages(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    auto& catalogue = server.ideas().catalogue();
    co_return co_await server.packagesListingCache().answer(
        ctx.request, catalogue.packages(), catalogue.media(), listingCacheFolder(server));
}

Handler draft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    auto& catalogue = server.ideas().catalogue();
    const auto name = http::percentDecode(ctx.request.params.at(0));
    if (!name) co_return http::errorResponse(400, "Invalid filename");
    co_return co_await server.draftsListingCache().one(ctx.request, catalogue.drafts(),
                                                       catalogue.media(), *name);
}

Handler package(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    auto& catalogue = server.ideas().catalogue();
    const auto name = http::percentDecode(ctx.request.params.at(0));
    if (!name) co_return http::errorResponse(400, "Invalid filename");
    co_return co_await server.packagesListingCache().one(ctx.request, catalogue.packages(),
                                                         catalogue.media(), *name);
}

Handler clarification(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    boost::json::array items;
    for (auto& item : ideas::getClarificationItems(server.ideas().needClarificationFile())) {
        items.emplace_back(std::move(item));
    }
    co_return http::jsonResponse(items);
}

Handler clarified(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    boost::json::object o;
    o["content"] = ideas::readClarified(server.ideas().clarifiedFile());
    co_return http::jsonResponse(o);
}

}  // namespace zephra::idea_routes
