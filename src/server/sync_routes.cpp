/*
 * Turns the queries and JSON bodies of the sync requests into calls on the sync service and the
 * ledger, and what those return into JSON answers. A handler checks its required fields before it
 * calls the service or the ledger, so a refused request changes nothing there. A field of the
 * wrong type or range arrives as a FieldError, which the handlers that read such fields turn into
 * a 400; other exceptions leave the handler for its caller. No state is kept here between
 * requests.
 */
#include "server/sync_routes.h"

#include <charconv>

#include "http/json_body.h"
#include "server/zephra_server.h"
#include "sync/entry_fields.h"
#include "sync/sync_service.h"

namespace zephra::sync_routes {

namespace json = boost::json;

namespace {

// A query count: the fallback when absent; a FieldError unless a whole decimal number from 0.
std::int64_t queryCount(const http::Request& request, std::string_view name,
                        std::int64_t fallback) {
    // An empty value counts as absent: both "?limit=" and no limit at all give the fallback.
    const auto text = request.queryParam(name);
    if (!text || text->empty()) return fallback;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Three checks, since from_chars stops at the first character it can't use: "12x" parses as 12
    // but leaves end on the "x", "-3" parses whole but is below 0, and a number too large for 64
    // bits sets ec. Blanks or a plus sign in front fail as well.
    if (ec != std::errc() || end != text->data() + text->size() || value < 0) {
        throw entry::FieldError(name, "a whole number from 0");
    }
    return value;
}

// The exception's text goes to the client as it stands, so whatever a FieldError says is part of
// the answer.
http::Response fieldErrorResponse(const entry::FieldError& e) {
    return http::errorResponse(400, e.what());
}

// Takes the list by value so that each row can be moved into the array instead of copied.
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
    // Both values are handed on as optionals, unparsed; the ledger decides what an absent "since"
    // or "for" means.
    const auto since = ctx.request.queryParam("since");
    const auto forDevice = ctx.request.queryParam("for");
    co_return http::jsonResponse(
        json::object{{"changes", rows(ctx.ledger().getChangesSince(since, forDevice))}});
}

Handler _handleSyncPushChanges(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        // The default action goes in first and the body is copied over it, so an "action" sent by
        // the peer wins. The other way round, each message would become "push_changes".
        json::object message{{"action", "push_changes"}};
        for (const auto& [key, value] : body) message[key] = value;
        co_return http::jsonResponse(co_await ctx.sync().handleIncomingSync(message));
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncPeers(RouteContext ctx) {
    json::array peers;
    for (const PairedDevice& device : ctx.ledger().getPeers()) peers.push_back(device.toJson());
    co_return http::jsonResponse(json::object{{"peers", std::move(peers)}});
}

Handler _handleSyncRevokePeer(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        const auto id = entry::optionalText(body, "device_id");
        // An empty id is refused like a missing one, before the ledger is touched.
        if (!id || id->empty()) co_return http::errorResponse(400, "Missing device_id");
        ctx.ledger().removePeer(*id);
        co_return http::jsonResponse(json::object{{"status", "revoked"}, {"device_id", *id}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncLedger(RouteContext ctx) {
    try {
        // Both counts are parsed before the ledger is read, so a bad "limit" fails even when
        // "after" is good.
        const std::int64_t after = queryCount(ctx.request, "after", 0);
        const std::int64_t limit = queryCount(ctx.request, "limit", 500);
        SyncLedger& ledger = ctx.ledger();
        // max_seq is asked for without the page's bounds, so it doesn't depend on after or limit:
        // a peer that got a page cut off at 500 entries can compare it with the last entry it
        // holds.
        co_return http::jsonResponse(json::object{
            {"entries", rows(ledger.getLedgerAfter(after, limit))}, {"max_seq", ledger.maxSeq()}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncPush(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        const std::string device = entry::optionalText(body, "device_id").value_or("");
        if (device.empty()) co_return http::errorResponse(400, "Missing device_id");
        // Absent entries become an empty array and still go to receivePush, so a push with nothing
        // in it is answered like any other.
        const json::array entries = entry::optionalArray(body, "entries").value_or(json::array{});
        co_return http::jsonResponse(co_await ctx.sync().receivePush(device, entries));
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncAck(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        // An absent seq counts as 0. The call below is then skipped, as it is for a negative seq,
        // and the answer still returns the number under "acked" without anything having been
        // marked.
        const std::int64_t seq = entry::integer(body, "seq").value_or(0);
        const std::string device = entry::optionalText(body, "device_id").value_or("");
        if (device.empty()) co_return http::errorResponse(400, "Missing device_id");
        // Every entry up to the acknowledged one (seqs are distinct and positive).
        if (seq > 0) ctx.ledger().markSyncedThrough(seq, device);
        co_return http::jsonResponse(json::object{{"acked", seq}, {"device_id", device}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncConflicts(RouteContext ctx) {
    json::array conflicts;
    for (auto& row : ctx.sync().conflictRows()) conflicts.push_back(std::move(row));
    co_return http::jsonResponse(json::object{{"conflicts", std::move(conflicts)}});
}

Handler _handleSyncResolveConflict(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        const auto id = entry::integer(body, "conflict_id");
        const auto resolution = entry::optionalText(body, "resolution");
        // Only presence is checked: an empty resolution is passed on. A FieldError thrown by
        // resolveConflict itself also ends in the catch below and becomes a 400.
        if (!id || !resolution)
            co_return http::errorResponse(400, "Missing conflict_id or resolution");
        // merged_content stays optional down to the service, which can tell an absent text from an
        // empty one.
        ctx.sync().resolveConflict(*id, *resolution, entry::optionalText(body, "merged_content"));
        co_return http::jsonResponse(json::object{
            {"status", "resolved"}, {"conflict_id", *id}, {"resolution", *resolution}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncDlq(RouteContext ctx) {
    co_return http::jsonResponse(ctx.sync().getDlqStatus());
}

Handler _handleSyncDlqRetry(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        const auto id = entry::integer(body, "id");
        // This tests whether the field is there, not its value, so an id of 0 goes on to the
        // queue.
        if (!id) co_return http::errorResponse(400, "Missing id");
        ctx.sync().deadLetterQueue().retry(*id);
        co_return http::jsonResponse(json::object{{"status", "retrying"}, {"id", *id}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

Handler _handleSyncDlqDismiss(RouteContext ctx) {
    try {
        const auto body = co_await http::readJsonObject(ctx.request);
        const auto id = entry::integer(body, "id");
        if (!id) co_return http::errorResponse(400, "Missing id");
        // Nothing the queue returns is read here; the answer repeats the id from the request.
        ctx.sync().deadLetterQueue().dismiss(*id);
        co_return http::jsonResponse(json::object{{"status", "dismissed"}, {"id", *id}});
    } catch (const entry::FieldError& e) {
        co_return fieldErrorResponse(e);
    }
}

}  // namespace zephra::sync_routes
