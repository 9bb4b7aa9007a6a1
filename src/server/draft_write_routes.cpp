// The draft operations: save, create, trash, archive, promote and score. Each checks its input in
// the documented order and answers {"error": ...} with 400 or 404 before touching any file.
#include <optional>

#include "core/errors.h"
#include "http/json_body.h"
#include "ideas/draft_operations.h"
#include "ideas/file_names.h"
#include "server/idea_routes.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

namespace {

// Boost.JSON copies the texts into the object, so the views need only last for this call.
boost::json::object answer(std::string_view status, std::string_view key, std::string_view value) {
    boost::json::object o;
    o["status"] = status;
    o[key] = value;
    return o;
}

// The draft named by the body's "filename": its name and path, or the error answer.
struct DraftTarget {
    // Filled in as soon as a name was given, even when error is set; path is filled in only on
    // success. Callers must therefore look at error first.
    std::string filename;
    fs::path path;
    std::optional<http::Response> error;
};

// Checks from cheapest to dearest: a name is given (400), it makes a path in the drafts folder
// (400), a regular file is there (404). It only looks; the caller does the change.
DraftTarget findDraft(const ideas::IdeaStore& store, const boost::json::object& body) {
    DraftTarget t;
    auto filename = textField(body, "filename");
    if (!filename || filename->empty()) {
        t.error = http::errorResponse(400, "Missing filename");
        return t;
    }
    t.filename = *filename;
    auto path = ideas::bareFilePath(store.draftsDir(), t.filename);
    if (!path) {
        t.error = http::errorResponse(400, "Invalid filename");
        return t;
    }
    // With an error code the check does not throw: a path that cannot be examined counts as no
    // file and gives the 404.
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) {
        t.error = http::errorResponse(404, "Draft not found");
        return t;
    }
    t.path = std::move(*path);
    return t;
}

using MoveStep = std::string (ideas::IdeaStore::*)(const fs::path&) const;

// The shared body of delete and archive, which differ only in the store method and the status
// word. The context is taken by value so that it lives in this coroutine's frame across the body
// read. status is a view, so callers must pass text that outlives the coroutine, as the literals
// below do.
Handler moveTo(RouteContext ctx, MoveStep move, std::string_view status) {
    const auto body = co_await http::readJsonObject(ctx.request);
    const ideas::IdeaStore& store = ctx.server.ideas();
    auto draft = findDraft(store, body);
    if (draft.error) co_return std::move(*draft.error);
    (store.*move)(draft.path);
    // The string the move returns is dropped: the client gets back the name it sent.
    co_return http::jsonResponse(answer(status, "filename", draft.filename));
}

}  // namespace

Handler saveDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    auto filename = textField(body, "filename");
    auto content = textField(body, "content");
    // Only absent content is refused. An empty text passes, so a draft can be saved empty.
    if (!filename || filename->empty() || !content) {
        co_return http::errorResponse(400, "Missing filename or content");
    }
    auto path = ideas::bareFilePath(server.ideas().draftsDir(), *filename);
    if (!path) co_return http::errorResponse(400, "Invalid filename");
    std::error_code ec;
    // Must be asked before the save, since afterwards the file is there either way and a new draft
    // would be noted as "update".
    const bool existed = fs::exists(*path, ec);
    // The namespace is needed: the plain name would find the handler of the same name. The same
    // goes for promoteDraft and scoreDraft below.
    ideas::saveDraft(*path, *content);
    server.ideas().noteDraftChange(existed ? "update" : "create", *path);
    co_return http::jsonResponse(answer("saved", "filename", *filename));
}

Handler newDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    const std::string title = trimmedField(body, "title");
    const std::string tags = trimmedField(body, "tags");
    if (title.empty()) co_return http::errorResponse(400, "Missing title");
    // Only the title is required; tags may be empty. The store picks the file name, and the answer
    // carries it so the client can address the new draft.
    const std::string name = server.ideas().createDraftFromTemplate({title, tags, "", ""});
    co_return http::jsonResponse(answer("created", "filename", name));
}

Handler deleteDraft(RouteContext ctx) {
    // Not a coroutine itself: it hands the context over and returns the awaitable of moveTo().
    return moveTo(std::move(ctx), &ideas::IdeaStore::moveToTrash, "trashed");
}

Handler archiveDraft(RouteContext ctx) {
    return moveTo(std::move(ctx), &ideas::IdeaStore::moveToArchive, "archived");
}

Handler promoteDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    auto draft = findDraft(server.ideas(), body);
    if (draft.error) co_return std::move(*draft.error);
    const std::string package = ideas::promoteDraft(draft.path, server.ideas().packagesDir());
    // Noted after the promotion, so one that throws leaves no note. The draft is noted as updated
    // under its own path, while the answer names the package.
    server.ideas().noteDraftChange("update", draft.path);
    co_return http::jsonResponse(answer("promoted", "package", package));
}

Handler scoreDraft(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto body = co_await http::readJsonObject(request);
    // A score is written as sent: a number or a text, never a structure.
    for (const auto& [field, label] : ideas::scoreFieldLabels()) {
        // Null when the field is absent, which is allowed. This loop runs before the draft is
        // looked up, so a body with a list as a score and no filename fails on the score, and no
        // file has been touched.
        const auto* v = body.if_contains(field);
        if (v && (v->is_object() || v->is_array())) {
            throw InvalidField(std::string(field), "must be a number or text");
        }
    }
    auto draft = findDraft(server.ideas(), body);
    if (draft.error) co_return std::move(*draft.error);
    ideas::scoreDraft(draft.path, ideas::scoresFromRequest(body));
    server.ideas().noteDraftChange("update", draft.path);
    co_return http::jsonResponse(answer("scored", "filename", draft.filename));
}

}  // namespace zephra::idea_routes
