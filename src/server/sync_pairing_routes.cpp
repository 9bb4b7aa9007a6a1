// Pairing by PIN, discovery of other servers, the PIN itself and the file transfer of the sync
// exchange.
#include "server/sync_pairing_routes.h"

#include <filesystem>

#include "core/fs.h"
#include "core/time_format.h"
#include "core/tokens.h"
#include "http/file_response.h"
#include "http/json_body.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"
#include "sync/pairing_service.h"
#include "sync/sync_ledger.h"
#include "sync/sync_service.h"

namespace zephra::sync_routes {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The host a pairing device is recorded under: x-forwarded-for, else the Host header, else
// "unknown"; the text before the first ":".
std::string pairingHost(const http::Request& request) {
    std::string host(request.header("x-forwarded-for"));
    if (host.empty()) host = std::string(request.header("host"));
    if (host.empty()) host = "unknown";
    return host.substr(0, host.find(':'));
}

// True when path lies inside folder (both already normalised, lexically).
bool lexicallyInside(const fs::path& folder, const fs::path& path) {
    const fs::path rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The file /api/sync/file may serve for the requested text, or nothing (403). The text is a path
// below the data directory; only the drafts and packages folders and the media folder are
// offered there. A path relative to the media folder (what peers ask for when they fetch the
// files a media entry lists) is accepted as well.
std::optional<fs::path> exchangeFile(const ideas::IdeaStore& store, const std::string& requested) {
    const fs::path data = store.dataDir().lexically_normal();
    for (const fs::path& folder :
         {store.draftsDir(), store.packagesDir(), store.currentMediaDir()}) {
        const fs::path base = folder.lexically_normal();
        if (!lexicallyInside(data, base)) continue;
        const fs::path joined = (data / requested).lexically_normal();
        if (!lexicallyInside(base, joined)) continue;
        return confineTo(base, joined.lexically_relative(base).generic_string());
    }
    auto media = confineTo(store.currentMediaDir(), requested);
    std::error_code ec;
    if (media && fs::is_regular_file(*media, ec)) return media;
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<http::Response> pair(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    const json::object body = co_await http::readJsonObject(ctx.request);
    const std::string pin = textField(body, "pin").value_or("");
    const std::string deviceId = textField(body, "device_id").value_or("");
    const std::string deviceName = textField(body, "device_name").value_or("");
    (void)textField(body, "platform");  // read (a wrong type fails), not stored

    // Guessing is slowed down per address; a waiting address is not even tried.
    sync::PairingService& pairing = *server.pairingService();
    const std::string& address = ctx.request.remoteAddress;
    if (const auto wait = pairing.waitFor(address); wait.count() > 0) {
        co_return tooManyAttempts(wait);
    }
    if (!pairing.validatePin(pin, address)) {
        json::object refusal;
        refusal["success"] = false;
        refusal["error"] = "Invalid or expired PIN";
        co_return http::jsonResponse(refusal, 403);
    }
    SyncLedger& ledger = *server.syncLedger();
    const std::string token = generateToken();
    // The port this server really listens on (the configured one may be 0: any free port).
    ledger.addPeer(deviceId, deviceName, pairingHost(ctx.request), server.boundPort(), token);
    json::object answer;
    answer["success"] = true;
    answer["auth_token"] = token;
    answer["server_device_id"] = ledger.deviceId();
    answer["server_name"] = ledger.deviceName();
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> revokedPin(RouteContext ctx) {
    const auto& revocation = ctx.server.pairingService()->lastRevocation();
    json::object answer;
    if (!revocation) {
        answer["revoked"] = nullptr;
    } else {
        json::array addresses;
        for (const auto& a : revocation->addresses) addresses.emplace_back(a);
        answer["revoked"] = json::object{{"revoked_at", isoUtcMillis(revocation->at)},
                                         {"attempts", revocation->attempts},
                                         {"addresses", std::move(addresses)}};
    }
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> discover(RouteContext ctx) {
    json::array rows = co_await ctx.sync().discoverPeers();
    json::object answer;
    answer["discovered"] = std::move(rows);
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> file(RouteContext ctx) {
    const std::string requested = ctx.request.queryParam("path").value_or("");
    if (requested.empty()) co_return http::errorResponse(400, "Missing path parameter");
    const ideas::IdeaStore& store = ctx.server.ideas();
    const fs::path data = store.dataDir().lexically_normal();
    if (fs::path(requested).is_absolute() ||
        !lexicallyInside(data, (data / requested).lexically_normal())) {
        co_return http::errorResponse(403, "Forbidden");
    }
    const auto target = exchangeFile(store, requested);
    if (!target) co_return http::errorResponse(403, "Forbidden");
    std::error_code ec;
    if (!fs::is_regular_file(*target, ec)) co_return http::errorResponse(404, "File not found");
    co_return http::rangedFileResponse(*target, ctx.request.header("Range"));
}

boost::asio::awaitable<http::Response> pin(RouteContext ctx) {
    sync::PairingService& pairing = *ctx.server.pairingService();
    json::object answer;
    answer["pin"] = pairing.generatePin();
    answer["expires_in_seconds"] = pairing.lifetime().count();
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::sync_routes
