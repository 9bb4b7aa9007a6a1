// The offline stores' routes: captures queued for the sync peers, the queue itself, and draft
// edits saved for the next ledger exchange.
#include <filesystem>

#include "core/fs.h"
#include "http/json_body.h"
#include "server/sync_pairing_routes.h"
#include "server/zephra_server.h"
#include "sync/entry_fields.h"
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
    std::string type;
    std::string id;
    try {
        type = entry::text(body, "entity_type");
        id = entry::text(body, "entity_id");
        entry::optionalText(body, "action");
        entry::optionalObject(body, "metadata");
        // The queue's own members (the server sets the first two when it queues; the others
        // come back with a capture a client queued before) have their types too.
        entry::optionalText(body, "device_id");
        entry::optionalText(body, "queued_at");
        entry::integer(body, "_fail_count");
        entry::optionalText(body, "_last_error");
    } catch (const entry::FieldError& e) {
        co_return http::errorResponse(400, e.what());
    }
    if (type.empty() || id.empty()) {
        co_return http::errorResponse(400, "Missing entity_type or entity_id");
    }
    // A draft capture names a file in the drafts folder; one that would leave it is refused
    // before anything is queued.
    if (type == "draft" && !draftNameConfined(server, id)) {
        co_return http::errorResponse(403, "Forbidden");
    }
    if (const json::value* m = body.if_contains("metadata");
        m && !m->is_null() && !m->is_object()) {
        co_return http::errorResponse(400, "'metadata' must be an object");
    }
    sync::OfflineCaptureQueue& captures = *server.offlineCaptures();
    // The draft text is written before the capture is queued: a write that fails answers the
    // failure with nothing queued, so a client that retries never queues the capture twice.
    captures.writeDraftContent(body);
    const std::size_t size = captures.queue(std::move(body));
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
    std::string id;
    std::string content;
    std::string action;
    std::optional<json::object> metadata;
    try {
        id = entry::text(body, "entity_id");
        content = entry::text(body, "content");
        action = entry::text(body, "action", "update");
        metadata = entry::optionalObject(body, "metadata");
    } catch (const entry::FieldError& e) {
        co_return http::errorResponse(400, e.what());
    }
    if (id.empty()) co_return http::errorResponse(400, "Missing entity_id");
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
