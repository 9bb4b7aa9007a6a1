// The draft operations: save, create, trash, archive, promote and score. Each checks its input in
// the documented order and answers {"error": ...} with 400 or 404 before touching any file.
#include <optional>

#include "ideas/draft_operations.h"
#include "ideas/file_names.h"
#include "server/idea_routes.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::idea_routes {

namespace {

boost::json::object answer(std::string_view status, std::string_view key, std::string_view value) {
    boost::json::object o;
    o["status"] = status;
    o[key] = value;
    return o;
}

// The draft named by the body's "filename": its name and path, or the error answer.
struct DraftTarget {
    std::string filename;
    fs::path path;
    std::optional<http::Response> error;
};

DraftTarget findDraft(const ZephraServer& server, const boost::json::object& body) {
    DraftTarget t;
    auto filename = textField(body, "filename");
    if (!filename || filename->empty()) {
        t.error = ZephraServer::_error(400, "Missing filename");
        return t;
    }
    t.filename = *filename;
    auto path = ideas::bareFilePath(server.draftsDir(), t.filename);
    if (!path) {
        t.error = ZephraServer::_error(400, "Invalid filename");
        return t;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) {
        t.error = ZephraServer::_error(404, "Draft not found");
        return t;
    }
    t.path = std::move(*path);
    return t;
}

Handler moveTo(ZephraServer& server, http::Request& request, const fs::path& targetDir,
               std::string_view status) {
    const auto body = co_await ZephraServer::_parseJson(request);
    auto draft = findDraft(server, body);
    if (draft.error) co_return std::move(*draft.error);
    ideas::moveDraft(draft.path, targetDir);
    co_return ZephraServer::_jsonResponse(answer(status, "filename", draft.filename));
}

}  // namespace

Handler saveDraft(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    auto filename = textField(body, "filename");
    auto content = textField(body, "content");
    if (!filename || filename->empty() || !content) {
        co_return ZephraServer::_error(400, "Missing filename or content");
    }
    auto path = ideas::bareFilePath(server.draftsDir(), *filename);
    if (!path) co_return ZephraServer::_error(400, "Invalid filename");
    ideas::saveDraft(*path, *content);
    co_return ZephraServer::_jsonResponse(answer("saved", "filename", *filename));
}

Handler newDraft(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    const std::string title = trimmedField(body, "title");
    const std::string tags = trimmedField(body, "tags");
    if (title.empty()) co_return ZephraServer::_error(400, "Missing title");
    const std::string name = server._createDraftFromTemplate(title, tags);
    co_return ZephraServer::_jsonResponse(answer("created", "filename", name));
}

Handler deleteDraft(ZephraServer& server, http::Request& request) {
    return moveTo(server, request, server.trashDir(), "trashed");
}

Handler archiveDraft(ZephraServer& server, http::Request& request) {
    return moveTo(server, request, server.archiveDir(), "archived");
}

Handler promoteDraft(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    auto draft = findDraft(server, body);
    if (draft.error) co_return std::move(*draft.error);
    const std::string package = ideas::promoteDraft(draft.path, server.packagesDir());
    co_return ZephraServer::_jsonResponse(answer("promoted", "package", package));
}

Handler scoreDraft(ZephraServer& server, http::Request& request) {
    const auto body = co_await ZephraServer::_parseJson(request);
    auto draft = findDraft(server, body);
    if (draft.error) co_return std::move(*draft.error);
    ideas::scoreDraft(draft.path, ideas::scoresFromRequest(body));
    co_return ZephraServer::_jsonResponse(answer("scored", "filename", draft.filename));
}

}  // namespace zephra::idea_routes
