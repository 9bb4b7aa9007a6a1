/*
 * Serves a note's version history: listing versions, reading one by id, and writing an old text
 * back over the note's file. The public coroutines at the end wrap plain functions that build the
 * answers; restoring alone has to await something, the JSON body. Each function first asks the
 * server for its history store and answers 503 when there is none. The follower brings the store
 * up to date before versions are listed, and a restore reports its own write to it, so the order
 * of those calls matters.
 */
#include "server/history_routes.h"

#include <charconv>

#include "core/fs.h"
#include "history/history_follower.h"
#include "history/history_store.h"
#include "http/json_body.h"
#include "ideas/file_names.h"
#include "ideas/idea_store.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::history_routes {

namespace json = boost::json;
using history::NoteKind;

namespace {

json::object infoJson(const history::VersionInfo& v) {
    return json::object{{"id", v.id},
                        {"time", v.time},
                        {"size", v.size},
                        {"origin", history::originText(v.origin)},
                        {"detail", v.detail}};
}

// The whole text must be one decimal number above zero: "12" gives 12, while "", "12x", "0", "-3"
// and a number too big for 64 bits give nothing.
std::optional<std::int64_t> positiveId(std::string_view text) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id <= 0)
        return std::nullopt;
    return id;
}

const fs::path& folderOf(const ideas::IdeaStore& store, NoteKind kind) {
    return kind == NoteKind::package ? store.packagesDir() : store.draftsDir();
}

http::Response notAvailable() {
    return http::errorResponse(503, "History not available");
}

http::Response listAnswer(RouteContext& ctx) {
    auto* store = ctx.server.historyStore();
    if (!store) return notAvailable();
    const std::string filename = ctx.request.queryParam("filename").value_or("");
    if (filename.empty()) return http::errorResponse(400, "Missing filename");
    const auto kind = history::kindFromText(ctx.request.queryParam("kind").value_or("draft"));
    if (!kind) return http::errorResponse(400, "kind must be draft or package");
    // The path itself is not needed here; building it tests that the name is acceptable in the
    // folder of that kind.
    if (!ideas::bareFilePath(folderOf(ctx.server.ideas(), *kind), filename))
        return http::errorResponse(400, "Invalid filename");
    ctx.server.historyFollower()->catchUp();
    json::array versions;
    for (const auto& v : store->list(*kind, filename)) versions.push_back(infoJson(v));
    return http::jsonResponse(json::object{{"kind", history::kindText(*kind)},
                                           {"filename", filename},
                                           {"versions", std::move(versions)}});
}

http::Response getAnswer(RouteContext& ctx) {
    auto* store = ctx.server.historyStore();
    if (!store) return notAvailable();
    const auto decoded = http::percentDecode(ctx.request.params.at(0));
    // A failed percent-decoding and a bad number end in the same 400.
    const auto id = decoded ? positiveId(*decoded) : std::nullopt;
    if (!id) return http::errorResponse(400, "Invalid version id");
    const auto version = store->read(*id);
    if (!version) return http::errorResponse(404, "Version not found");
    auto body = infoJson(version->info);
    body["kind"] = history::kindText(version->info.kind);
    body["filename"] = version->info.name;
    body["content"] = version->text;
    return http::jsonResponse(body);
}

http::Response restoreAnswer(RouteContext& ctx, const json::object& body) {
    auto* store = ctx.server.historyStore();
    if (!store) return notAvailable();
    const auto* idValue = body.if_contains("id");
    // The id must be a JSON integer: the string "7" and the number 7.0 are both refused.
    if (!idValue || !idValue->is_int64() || idValue->get_int64() <= 0)
        return http::errorResponse(400, "'id' must be a version id");
    const auto version = store->read(idValue->get_int64());
    if (!version) return http::errorResponse(404, "Version not found");
    ideas::IdeaStore& ideas = ctx.server.ideas();
    // The name comes from the stored version, not from the request, but it passes the same check
    // before it becomes a path to write to.
    const auto path = ideas::bareFilePath(folderOf(ideas, version->info.kind), version->info.name);
    if (!path) return http::errorResponse(400, "Invalid filename");
    std::error_code ec;
    // Asked before the write, which creates the file; afterwards a note that had been deleted
    // would look like an update. An error in the lookup counts as not existing.
    const bool existed = fs::exists(*path, ec);
    writeFileAtomic(*path, version->text);
    // The restored text is itself a version (none when it was the current text already), made
    // before the draft observer would record the write as an ordinary edit.
    ctx.server.historyFollower()->noteWritten(*path, history::Origin::restore,
                                              "restore of " + version->info.time);
    // Drafts are announced as edits; a restored package skips this step.
    if (version->info.kind == NoteKind::draft)
        ideas.noteDraftChange(existed ? "update" : "create", *path);
    ctx.server.historyFollower()->catchUp();
    // The list is newest first, so its front is the note's current version, and its id goes into
    // the answer. An empty list gives null.
    const auto versions = store->list(version->info.kind, version->info.name);
    return http::jsonResponse(json::object{
        {"status", "restored"},
        {"kind", history::kindText(version->info.kind)},
        {"filename", version->info.name},
        {"version", versions.empty() ? json::value(nullptr) : json::value(versions.front().id)}});
}

}  // namespace

asio::awaitable<http::Response> list(RouteContext ctx) {
    co_return listAnswer(ctx);
}

asio::awaitable<http::Response> get(RouteContext ctx) {
    co_return getAnswer(ctx);
}

asio::awaitable<http::Response> restore(RouteContext ctx) {
    // The body is awaited first; the restore then runs to its end without suspending.
    const auto body = co_await http::readJsonObject(ctx.request);
    co_return restoreAnswer(ctx, body);
}

}  // namespace zephra::history_routes
