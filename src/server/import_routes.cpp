#include "server/import_routes.h"
#include "http/json_body.h"

#include <filesystem>

#include "core/fs.h"
#include "server/zephra_server.h"

namespace zephra::import_routes {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A text member: "" when absent, an error (answered 500) when not a string.
std::string textMember(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return "";
    return std::string(v->as_string());
}

}  // namespace

boost::asio::awaitable<http::Response> importDrafts(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const json::object body = co_await http::readJsonObject(request);
    static const json::array kNone;
    const json::value* drafts = body.if_contains("drafts");
    const json::array& items = drafts && !drafts->is_null() ? drafts->as_array() : kNone;

    std::int64_t count = 0;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        const std::string filename = textMember(item.get_object(), "filename");
        const std::string content = textMember(item.get_object(), "content");
        if (filename.empty() || content.empty()) continue;
        // A bare name: no separator, and the joined path stays directly in the drafts folder.
        if (filename.find('/') != std::string::npos || !fitsFileName(filename)) continue;
        const auto path = confineTo(server.ideas().draftsDir(), filename);
        if (!path || path->parent_path() != server.ideas().draftsDir()) continue;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(*path, ec))) continue;
        writeFileAtomic(*path, content);
        server.ideas().noteDraftChange("create", *path);
        ++count;
    }
    json::object answer;
    answer["status"] = "imported";
    answer["count"] = count;
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::import_routes
