// The offline stores' routes: captures queued for the sync peers, the queue itself, and draft
// edits saved for the next ledger exchange.
#include <filesystem>

#include "core/fs.h"
#include "http/json_body.h"
#include "server/request_fields.h"
#include "server/sync_pairing_routes.h"
#include "server/zephra_server.h"
#include "sync/offline_capture_queue.h"
#include "sync/offline_drafts.h"

namespace zephra::sync_routes {

namespace json = boost::json;

namespace {

// True when a draft of that name would stay inside the drafts folder.
bool draftNameConfined(const ZephraServer& server, const std::string& name) {
    return confineTo(server.ideas().draftsDir(), name).has_value();
}

}  // namespace

boost::asio::awaitable<http::Response> capture(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    json::object body = co_await http::readJsonObject(ctx.request);
    const std::string type = textField(body, "entity_type").value_or("");
    const std::string id = textField(body, "entity_id").value_or("");
    if (type.empty() || id.empty()) {
        co_return http::errorResponse(400, "Missing entity_type or entity_id");
    }
    // A draft capture names a file in the drafts folder; one that would leave it is refused
    // before anything is queued.
    if (type == "draft" && !draftNameConfined(server, id)) {
        co_return http::errorResponse(403, "Forbidden");
    }
    sync::OfflineCaptureQueue& captures = *server.offlineCaptures();
    const std::size_t size = captures.queue(body);
    captures.writeDraftContent(captures.items().back().as_object());
    json::object answer;
    answer["status"] = "queued";
    answer["queue_size"] = size;
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> queue(RouteContext ctx) {
    const sync::OfflineCaptureQueue& captures = *ctx.server.offlineCaptures();
    json::object answer;
    answer["queue"] = captures.items();
    answer["count"] = captures.size();
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> offlineDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    const json::object body = co_await http::readJsonObject(ctx.request);
    const std::string id = textField(body, "entity_id").value_or("");
    if (id.empty()) co_return http::errorResponse(400, "Missing entity_id");
    const std::string content = textField(body, "content").value_or("");
    const std::string action = textField(body, "action").value_or("update");
    std::optional<json::object> metadata;
    if (const json::value* m = body.if_contains("metadata"); m && !m->is_null()) {
        metadata = m->as_object();  // another type fails the request
    }
    if (!draftNameConfined(server, id)) co_return http::errorResponse(403, "Forbidden");

    sync::OfflineDrafts& drafts = *server.offlineDrafts();
    if (action == "create") {
        drafts.create(content, id, metadata);
    } else {
        drafts.save(action, content, id, metadata);
    }
    json::object answer;
    answer["status"] = "saved_offline";
    answer["entity_id"] = id;
    answer["pending_drafts"] = drafts.pending();
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::sync_routes
