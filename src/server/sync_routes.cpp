#include "server/sync_routes.h"

#include <charconv>

#include "http/json_body.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"
#include "sync/entry_fields.h"
#include "sync/sync_service.h"

namespace zephra::sync_routes {

namespace json = boost::json;

namespace {

// A query integer; the fallback when absent or not a whole decimal number.
std::int64_t queryInteger(const http::Request& request, std::string_view name,
                          std::int64_t fallback) {
    const auto text = request.queryParam(name);
    if (!text || text->empty()) return fallback;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return fallback;
    return value;
}

json::array rows(std::vector<SyncLedger::Row> list) {
    json::array out;
    for (auto& row : list) out.push_back(std::move(row));
    return out;
}

}  // namespace

Handler _handleSyncStatus(RouteContext ctx) {
    co_return http::jsonResponse(ctx.sync().getStatusResponse());
}

Handler _handleSyncGetChanges(RouteContext ctx) {
    const auto since = ctx.request.queryParam("since");
    const auto forDevice = ctx.request.queryParam("for");
    co_return http::jsonResponse(
        json::object{{"changes", rows(ctx.ledger().getChangesSince(since, forDevice))}});
}

Handler _handleSyncPushChanges(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    json::object message{{"action", "push_changes"}};
    for (const auto& [key, value] : body) message[key] = value;
    co_return http::jsonResponse(co_await ctx.sync().handleIncomingSync(message));
}

Handler _handleSyncPeers(RouteContext ctx) {
    json::array peers;
    for (auto& row : ctx.ledger().getPeers()) {
        row.erase("auth_token");
        peers.push_back(std::move(row));
    }
    co_return http::jsonResponse(json::object{{"peers", std::move(peers)}});
}

Handler _handleSyncRevokePeer(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const auto id = textField(body, "device_id");
    if (!id || id->empty()) co_return http::errorResponse(400, "Missing device_id");
    ctx.ledger().removePeer(*id);
    co_return http::jsonResponse(json::object{{"status", "revoked"}, {"device_id", *id}});
}

Handler _handleSyncLedger(RouteContext ctx) {
    const std::int64_t after = queryInteger(ctx.request, "after", 0);
    const std::int64_t limit = queryInteger(ctx.request, "limit", 500);
    SyncLedger& ledger = ctx.ledger();
    co_return http::jsonResponse(json::object{
        {"entries", rows(ledger.getLedgerAfter(after, limit))}, {"max_seq", ledger.maxSeq()}});
}

Handler _handleSyncPush(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const std::string device = textField(body, "device_id").value_or("");
    if (device.empty()) co_return http::errorResponse(400, "Missing device_id");
    json::array entries;
    if (const auto* list = body.if_contains("entries"); list && !list->is_null()) {
        entries = list->as_array();
    }
    co_return http::jsonResponse(ctx.sync().receivePush(device, entries));
}

Handler _handleSyncAck(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const std::int64_t seq = entry::integer(body, "seq").value_or(0);
    const std::string device = textField(body, "device_id").value_or("");
    if (device.empty()) co_return http::errorResponse(400, "Missing device_id");
    // Every entry up to the acknowledged one (seqs are distinct and positive).
    if (seq > 0) ctx.ledger().markSyncedThrough(seq, device);
    co_return http::jsonResponse(json::object{{"acked", seq}, {"device_id", device}});
}

Handler _handleSyncConflicts(RouteContext ctx) {
    co_return http::jsonResponse(
        json::object{{"conflicts", rows(ctx.sync().getUnresolvedConflicts())}});
}

Handler _handleSyncResolveConflict(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const auto id = entry::integer(body, "conflict_id");
    const auto resolution = textField(body, "resolution");
    if (!id || !resolution) co_return http::errorResponse(400, "Missing conflict_id or resolution");
    ctx.sync().resolveConflict(*id, *resolution, textField(body, "merged_content"));
    co_return http::jsonResponse(
        json::object{{"status", "resolved"}, {"conflict_id", *id}, {"resolution", *resolution}});
}

Handler _handleSyncDlq(RouteContext ctx) {
    co_return http::jsonResponse(ctx.sync().getDlqStatus());
}

Handler _handleSyncDlqRetry(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const auto id = entry::integer(body, "id");
    if (!id) co_return http::errorResponse(400, "Missing id");
    ctx.sync().deadLetterQueue().retry(*id);
    co_return http::jsonResponse(json::object{{"status", "retrying"}, {"id", *id}});
}

Handler _handleSyncDlqDismiss(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const auto id = entry::integer(body, "id");
    if (!id) co_return http::errorResponse(400, "Missing id");
    ctx.sync().deadLetterQueue().dismiss(*id);
    co_return http::jsonResponse(json::object{{"status", "dismissed"}, {"id", *id}});
}

}  // namespace zephra::sync_routes
