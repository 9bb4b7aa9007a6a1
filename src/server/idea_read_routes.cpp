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

Handler mode(ZephraServer& server, http::Request&) {
    boost::json::object o;
    o["mode"] = server.config().mode();
    o["data_dir"] = server.dataDir().string();
    co_return ZephraServer::_jsonResponse(o);
}

Handler pairingInfo(ZephraServer& server, http::Request&) {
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
    co_return ZephraServer::_jsonResponse(o);
}

Handler stats(ZephraServer& server, http::Request&) {
    auto record = ideas::computeStats(server.ideaCatalogue(), server.needClarificationFile(),
                                      server.clarifiedFile());
    co_return ZephraServer::_jsonResponse(record.toJson());
}

Handler drafts(ZephraServer& server, http::Request&) {
    co_return jsonText(server.ideaCatalogue().draftsJson());
}

Handler packages(ZephraServer& server, http::Request&) {
    co_return jsonText(server.ideaCatalogue().packagesJson());
}

Handler clarification(ZephraServer& server, http::Request&) {
    boost::json::array items;
    for (auto& item : ideas::getClarificationItems(server.needClarificationFile())) {
        items.emplace_back(std::move(item));
    }
    co_return ZephraServer::_jsonResponse(items);
}

Handler clarified(ZephraServer& server, http::Request&) {
    boost::json::object o;
    o["content"] = ideas::readClarified(server.clarifiedFile());
    co_return ZephraServer::_jsonResponse(o);
}

}  // namespace zephra::idea_routes
