/*
 * Answers a search request by checking its parameters, asking the search service for one page of
 * hits and parsing each hit's file again to return the full record beside the snippet. Two helpers
 * deal with the comments on an entity: one joins comment and reply texts into a single string, the
 * other tells the service that they changed. The service is reached through the server and may be
 * null, so the code that uses it tests the pointer first.
 */
#include "server/search_routes.h"

#include <fmt/format.h>

#include <charconv>

#include "ideas/draft_parser.h"
#include "ideas/idea_store.h"
#include "search/query_parser.h"
#include "search/search_service.h"
#include "server/zephra_server.h"
#include "users/users_service.h"

namespace zephra::search_routes {

namespace json = boost::json;

namespace {

constexpr std::int64_t kDefaultLimit = 20;
constexpr std::int64_t kMaxLimit = 100;
// An offset above this, like a limit outside its range, is refused with a 400 and not clamped.
constexpr std::int64_t kMaxOffset = 100000;

// A whole number from low to high, or the default when the parameter is absent.
std::optional<std::int64_t> wholeNumber(const http::Request& request, std::string_view name,
                                        std::int64_t fallback, std::int64_t low,
                                        std::int64_t high) {
    const auto text = request.queryParam(name);
    if (!text) return fallback;
    // from_chars takes no leading space or plus sign and stops at the first character that is no
    // digit. For "20x" it reads 20 but stop is short of end, so the text is refused; a number too
    // big for 64 bits sets ec.
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [stop, ec] = std::from_chars(text->data(), end, value);
    if (text->empty() || ec != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

boost::asio::awaitable<http::Response> search(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    const http::Request& request = ctx.request;
    search::SearchService* service = server.searchService();
    if (!service) co_return http::errorResponse(503, "Search not available");

    // Only an absent q is refused here; an empty one goes on to parseQuery.
    const auto q = request.queryParam("q");
    if (!q) co_return http::errorResponse(400, "Missing search query parameter q");
    const auto limit = wholeNumber(request, "limit", kDefaultLimit, 1, kMaxLimit);
    if (!limit) {
        co_return http::errorResponse(
            400, fmt::format("limit must be a whole number from 1 to {}", kMaxLimit));
    }
    const auto offset = wholeNumber(request, "offset", 0, 0, kMaxOffset);
    if (!offset) {
        co_return http::errorResponse(
            400, fmt::format("offset must be a whole number from 0 to {}", kMaxOffset));
    }
    std::optional<std::string> status = request.queryParam("status");
    // An empty "status=" counts as no filter.
    if (status && status->empty()) status.reset();

    search::ParsedQuery parsed;
    try {
        parsed = search::parseQuery(*q);
    } catch (const search::QueryError& e) {
        co_return http::errorResponse(400, e.what());
    }
    const search::SearchPage page = co_await service->search(parsed, status, *limit, *offset);
    // The component may have gone while the search waited for the folders to be listed.
    service = server.searchService();
    // The pointer is fetched again because service->indexing() is called below, after the wait.
    if (!service) co_return http::errorResponse(503, "Search not available");

    const ideas::IdeaStore& store = server.ideas();
    json::array results;
    for (const search::SearchHit& hit : page.hits) {
        const fs::path& folder =
            hit.kind == search::DocKind::Package ? store.packagesDir() : store.draftsDir();
        // A file removed since it was indexed is left out.
        auto record = ideas::parseDraft(folder / hit.name, store.mediaDir());
        // Skipped hits are not replaced and total stays as the service gave it. With a limit of 20
        // and one file gone, the client gets 19 results, so a short page does not prove that it is
        // the last.
        if (!record) continue;
        json::object result;
        result["kind"] = search::kindText(hit.kind);
        result["filename"] = hit.name;
        result["field"] = hit.field;
        result["snippet"] = hit.snippet;
        result["score"] = hit.score;
        result["record"] = record->toJson();
        results.push_back(std::move(result));
    }
    json::object body;
    body["query"] = *q;
    body["total"] = page.total;
    body["limit"] = *limit;
    body["offset"] = *offset;
    body["indexing"] = service->indexing();
    body["results"] = std::move(results);
    co_return http::jsonResponse(body);
}

// Walks the comments in the order the store gives them, each followed by its replies. The ids of
// the replies are not looked up in turn.
std::string commentsText(UsersService& users, const std::string& entityType,
                         const std::string& entityId) {
    std::string text;
    auto add = [&text](const json::object& comment) {
        const json::value* content = comment.if_contains("content");
        if (!content || !content->is_string()) return;
        // The separator goes in only between texts, so "a" and "b" give "a", a line break and "b",
        // with none at either end.
        if (!text.empty()) text += '\n';
        text += content->get_string();
    };
    // A failure part-way also drops the text gathered so far, so the result is never a partial
    // one.
    try {
        for (const json::object& comment : users.getCommentsForEntity(entityType, entityId)) {
            add(comment);
            const json::value* id = comment.if_contains("id");
            // Without a string id the replies can't be fetched, but the comment's own text has
            // already been added.
            if (!id || !id->is_string()) continue;
            for (const json::object& reply : users.getReplies(std::string(id->get_string()))) {
                add(reply);
            }
        }
    } catch (const std::exception&) {
        return {};  // closed or unreadable: indexed without comments until they change
    }
    return text;
}

void noteCommentChange(ZephraServer& server, const std::string& entityType,
                       const std::string& entityId) {
    search::SearchService* service = server.searchService();
    if (!service || entityId.empty()) return;
    // Other entity types, such as "collection", match neither line and are ignored.
    if (entityType == "draft") service->noteComments(search::DocKind::Draft, entityId);
    if (entityType == "package") service->noteComments(search::DocKind::Package, entityId);
}

}  // namespace zephra::search_routes
