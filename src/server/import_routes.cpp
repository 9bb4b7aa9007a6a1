#include "server/import_routes.h"
#include "http/json_body.h"

#include <filesystem>

#include "core/fs.h"
#include "core/json_util.h"
#include "server/zephra_server.h"

namespace zephra::import_routes {

namespace fs = std::filesystem;
namespace json = boost::json;

boost::asio::awaitable<http::Response> importDrafts(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const json::object body = co_await http::readJsonObject(request);
    static const json::array kNone;
    const json::array* drafts = arrayMember(body, "drafts");
    const json::array& items = drafts ? *drafts : kNone;

    // Every element is checked before the first file is written: a request with a value of the
    // wrong type is refused whole.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_object()) continue;
        const std::string where = "drafts[" + std::to_string(i) + "]";
        textMember(items[i].get_object(), "filename", where);
        textMember(items[i].get_object(), "content", where);
    }
    std::int64_t count = 0;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        const std::string filename(textMember(item.get_object(), "filename").value_or(""));
        const std::string content(textMember(item.get_object(), "content").value_or(""));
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
