/*
 * Answers the media requests: queueing a download, listing, sending and deleting files, and
 * handing out signed addresses. A path taken from a request goes through confineMediaPath before
 * the file system is asked about it, and a path that does not confine ends in a refusal. The
 * addresses made by links() lead to file(), which does the existence check and honours Range. No
 * state is kept here between requests; the folders, queue and link key belong to the server
 * object.
 */
#include "server/media_routes.h"
#include "core/json_util.h"
#include "http/json_body.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "http/file_response.h"
#include "http/mime_types.h"
#include "jobs/job_queue.h"
#include "jobs/job_types.h"
#include "jobs/link_bookmark.h"
#include "server/media_links.h"
#include "server/media_paths.h"
#include "server/zephra_server.h"

namespace zephra::media_routes {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string decodeCapture(std::string_view text) {
    auto decoded = http::percentDecode(text);
    if (!decoded) throw std::invalid_argument("Invalid percent-encoding in the path");
    return std::move(*decoded);
}

// A text field of a request object: "" when absent, 400 naming it when not a string.
std::string textField(const json::object& body, std::string_view key) {
    return std::string(textMember(body, key).value_or(""));
}

std::string_view mimeOrDefault(std::string_view name) {
    std::string_view mime = http::mimeTypeFor(name);
    return mime.empty() ? std::string_view("application/octet-stream") : mime;
}

// Every regular file below folder, each folder's entries in name order, depth first.
void walk(const fs::path& root, const fs::path& folder, json::array& out) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An error while opening or reading the folder ends the loop, and the entries read so far are
    // still listed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    // Directory iteration has no fixed order, so sorting by name keeps the answer the same from
    // one request to the next.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        // A linked folder is not entered, so a link pointing back up the tree cannot make the
        // recursion endless. It is no regular file either, so it is left out of the list.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            walk(root, entry.path(), out);
        } else if (entry.is_regular_file(ec)) {
            json::object item;
            const std::string name = entry.path().filename().string();
            // The folder relative to the idea's own: for root m/idea, the file m/idea/a/b/x.png
            // gives "a/b", while m/idea/x.png gives ".", which is turned into "" below.
            std::string subdir =
                entry.path().parent_path().lexically_relative(root).generic_string();
            if (subdir == ".") subdir.clear();
            item["name"] = name;
            item["subdir"] = subdir;
            item["size"] = entry.file_size(ec);
            item["type"] = mimeOrDefault(name);
            out.push_back(std::move(item));
        }
    }
}

// The path with every byte but the unreserved ones and "/" percent-encoded.
std::string encodePath(std::string_view path) {
    std::string out;
    // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
    // can be as plain char. "my idea/é.png" in UTF-8 becomes "my%20idea/%C3%A9.png", one escape
    // for each byte.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace

boost::asio::awaitable<http::Response> ingest(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const json::object body = co_await http::readJsonObject(request);
    const std::string url(trimText(textField(body, "url")));
    const std::string idea(trimText(textField(body, "idea")));
    if (url.empty() || idea.empty()) co_return http::errorResponse(400, "Missing url or idea");

    json::object answer;
    answer["status"] = "queued";
    // Stays null when the server runs without a job queue; the link is still added to the draft in
    // that case.
    answer["job_id"] = nullptr;
    if (JobQueue* queue = server.jobQueue()) {
        json::object params;
        params["url"] = url;
        params["quality"] = server.config().ytdlpQuality();
        answer["job_id"] = queue->enqueue(job_type::kDownload, idea, params);
    }
    // The link goes into the draft now, whatever the download later does (which tries again).
    try {
        // A failure here is logged and not passed on, because the job may already be queued and
        // the caller still needs its id.
        addLinkSource(server.ideas(), idea, url);
    } catch (const std::exception& e) {
        moduleLog("media_worker",
                  fmt::format("Could not add {} to the draft of \"{}\": {}", url, idea, e.what()));
    }
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> list(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const std::string encoded = request.params.at(0);
    const std::string idea = decodeCapture(encoded);
    const auto folder = confineMediaPath(server.ideas().mediaDir(), idea);
    if (!folder) co_return http::errorResponse(403, "Forbidden");
    json::array files;
    std::error_code ec;
    // An idea without a media folder is answered with an empty list, not with 404.
    if (fs::is_directory(*folder, ec)) walk(*folder, *folder, files);
    json::object answer;
    // The idea goes back as it was captured, still percent-encoded; the decoded form serves to
    // find the folder.
    answer["idea"] = encoded;
    answer["files"] = std::move(files);
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> file(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const std::string relative = decodeCapture(request.params.at(0));
    const auto path = confineMediaPath(server.ideas().mediaDir(), relative);
    if (!path) co_return http::errorResponse(403, "Forbidden");
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) co_return http::errorResponse(404, "File not found");
    co_return http::rangedFileResponse(*path, request.header("Range"));
}

boost::asio::awaitable<http::Response> remove(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const json::object body = co_await http::readJsonObject(request);
    const std::string idea = textField(body, "idea");
    const std::string name = textField(body, "file");
    // Confinement comes first, so nothing outside the media folder is even looked at.
    const std::string relative = (fs::path(idea) / name).string();
    // The check is made on the joined text because the join can change the meaning of both parts:
    // an absolute file name replaces the idea altogether, and ".." in either part can climb.
    const auto path = confineMediaPath(server.ideas().mediaDir(), relative);
    if (!path) {
        // The media folder itself is no file; anything else that does not confine is outside.
        const std::string normal = fs::path(relative).lexically_normal().generic_string();
        // Idea "a" with file ".." normalises to "." and gets 404, while "a" with "../../b"
        // normalises to "../b" and gets 403. Two empty fields give an empty path and 404 too.
        if (normal.empty() || normal == "." || normal == "./") {
            co_return http::errorResponse(404, "File not found");
        }
        co_return http::errorResponse(403, "Forbidden");
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) co_return http::errorResponse(404, "File not found");
    // remove returns false without an error when the file vanished after the check above, so that
    // case throws as well.
    if (!fs::remove(*path, ec) || ec) {
        throw std::runtime_error(
            fmt::format("Cannot delete file, path = '{}' ({})", path->string(), ec.message()));
    }
    json::object answer;
    answer["status"] = "deleted";
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> links(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    const json::object body = co_await http::readJsonObject(ctx.request);
    const json::value* idea = body.if_contains("idea");
    const json::value* files = body.if_contains("files");
    if (!idea || !idea->is_string() || idea->as_string().empty()) {
        co_return http::errorResponse(400, "'idea' must be text");
    }
    if (!files || !files->is_array()) co_return http::errorResponse(400, "'files' must be a list");
    json::object out;
    // One bad entry refuses the whole request, so the caller never gets a partial set of links. An
    // empty list is accepted and gives an empty "links" object.
    for (const json::value& f : files->as_array()) {
        if (!f.is_string()) co_return http::errorResponse(400, "'files' must hold text");
        const std::string file(f.as_string());
        const std::string relative = std::string(idea->as_string()) + "/" + file;
        if (file.empty() || !confineMediaPath(server.ideas().mediaDir(), relative)) {
            co_return http::errorResponse(403, "Forbidden");
        }
        // The signature covers the decoded path, while the address carries the encoded one;
        // signing the encoded form would not match a check made on the decoded path. Links are
        // keyed by the text the caller sent, so a file named twice yields one entry.
        out[file] = "/media/" + encodePath(relative) + "?" + server.mediaLinks().queryFor(relative);
    }
    json::object answer;
    answer["links"] = std::move(out);
    answer["expires_in_seconds"] = MediaLinks::kLifetime.count();
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::media_routes
