/*
 * Lists, restores and deletes the drafts lying in the trash or archive folder, and clears out old
 * trash. Restoring and deleting share one path: the handler reads the JSON body, target() turns
 * its folder and filename into a checked path or a refusal, and only then is a file touched.
 * Listing reads the folder directly and takes the time of the move from the file's entry, the same
 * time emptyOldTrash() uses to judge age.
 */
#include "server/bin_routes.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/fs.h"
#include "core/temp_files.h"
#include "core/time_format.h"
#include "http/json_body.h"
#include "ideas/draft_operations.h"
#include "ideas/draft_parser.h"
#include "ideas/file_names.h"
#include "ideas/idea_store.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::bin_routes {

namespace json = boost::json;

namespace {

// When the file's entry last changed (a rename into the folder sets it).
std::optional<Clock::time_point> entryChanged(const fs::path& file) {
    struct stat st {};
    // The status change time is used because a rename leaves the modification time as it was.
    // Editing the file or changing its permissions in the folder renews it too.
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec) +
                             std::chrono::nanoseconds(st.st_ctim.tv_nsec));
}

// Only these two words give a folder; request text does not become a folder path itself.
std::optional<fs::path> folderNamed(const ideas::IdeaStore& store, std::string_view name) {
    if (name == "trash") return store.trashDir();
    if (name == "archive") return store.archiveDir();
    return std::nullopt;
}

http::Response listAnswer(const RouteContext& ctx) {
    const std::string folder = ctx.request.queryParam("folder").value_or("trash");
    const auto dir = folderNamed(ctx.server.ideas(), folder);
    if (!dir) return http::errorResponse(400, "folder must be trash or archive");
    struct Item {
        json::object json;
        Clock::time_point moved;
    };
    std::vector<Item> items;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(*dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || e.path().extension() != ".md" || isTemporaryName(name))
            continue;
        std::string text;
        try {
            text = readTextFile(e.path());
        } catch (const std::exception&) {
            // A file that cannot be read is left out, so that one bad file does not fail the whole
            // list.
            continue;
        }
        const auto record = ideas::parseDraftText(name, text);
        // Without a known time the entry gets the clock's epoch and so sorts last.
        const auto moved = entryChanged(e.path()).value_or(Clock::time_point{});
        items.push_back({json::object{{"filename", name},
                                      {"title", record.title},
                                      {"status", record.status},
                                      {"date", record.date},
                                      {"size", text.size()},
                                      {"moved", isoUtc(moved)}},
                         moved});
    }
    // Newest first; equal times fall back to the filename, so the answer does not depend on the
    // order in which the folder is read.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.moved != b.moved
                   ? a.moved > b.moved
                   : a.json.at("filename").as_string() < b.json.at("filename").as_string();
    });
    json::array out;
    for (auto& i : items) out.push_back(std::move(i.json));
    return http::jsonResponse(json::object{{"folder", folder}, {"items", std::move(out)}});
}

// The file a body names in the trash or the archive, or the answer refusing it.
struct Target {
    fs::path path;
    std::string filename;
    // When set, path is empty and must not be used. Callers check this first.
    std::optional<http::Response> refusal;
};

Target target(const RouteContext& ctx, const json::object& body) {
    Target t;
    const auto folder = textField(body, "folder");
    // Unlike the list, which falls back to the trash, a body without a folder is refused here, so
    // a restore or delete has to name its folder.
    const auto dir = folderNamed(ctx.server.ideas(), folder.value_or(""));
    if (!dir) {
        t.refusal = http::errorResponse(400, "folder must be trash or archive");
        return t;
    }
    t.filename = textField(body, "filename").value_or("");
    if (t.filename.empty()) {
        t.refusal = http::errorResponse(400, "Missing filename");
        return t;
    }
    // Comes before any file access: a name that gives no path inside the folder is answered with
    // 400.
    const auto path = ideas::bareFilePath(*dir, t.filename);
    if (!path) {
        t.refusal = http::errorResponse(400, "Invalid filename");
        return t;
    }
    std::error_code ec;
    // A folder of that name counts as not found as well, so remove and restore work on regular
    // files only.
    if (!fs::is_regular_file(*path, ec)) {
        t.refusal = http::errorResponse(404, "Draft not found");
        return t;
    }
    t.path = *path;
    return t;
}

http::Response restoreAnswer(const RouteContext& ctx, const json::object& body) {
    auto t = target(ctx, body);
    if (t.refusal) return std::move(*t.refusal);
    ideas::IdeaStore& store = ctx.server.ideas();
    // The returned name may differ from the one asked for when that is taken, so the change note
    // and the answer both use it.
    const std::string name = ideas::moveDraft(t.path, store.draftsDir());
    // Back among the drafts: a new draft for sync and the history.
    store.noteDraftChange("create", store.draftsDir() / name);
    return http::jsonResponse(json::object{{"status", "restored"}, {"filename", name}});
}

http::Response removeAnswer(const RouteContext& ctx, const json::object& body) {
    auto t = target(ctx, body);
    if (t.refusal) return std::move(*t.refusal);
    // Throws when the system refuses. A file that vanished since the check is no error and is
    // still answered as deleted.
    fs::remove(t.path);
    return http::jsonResponse(json::object{{"status", "deleted"}, {"filename", t.filename}});
}

}  // namespace

std::size_t emptyOldTrash(const fs::path& trashDir, int days, Clock::time_point now) {
    // Zero or a negative number of days switches the emptying off.
    if (days <= 0) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trashDir, ec)) {
        if (!e.is_regular_file(ec) || e.path().extension() != ".md") continue;
        const auto moved = entryChanged(e.path());
        // Strictly older: with 30 days a file moved exactly 720 hours ago stays. A file whose time
        // cannot be read stays too, and only files really removed are counted.
        if (moved && now - *moved > std::chrono::hours(24) * days && fs::remove(e.path(), ec))
            ++removed;
    }
    return removed;
}

asio::awaitable<http::Response> list(RouteContext ctx) {
    co_return listAnswer(ctx);
}

asio::awaitable<http::Response> restore(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    co_return restoreAnswer(ctx, body);
}

asio::awaitable<http::Response> remove(RouteContext ctx) {
    const auto body = co_await http::readJsonObject(ctx.request);
    co_return removeAnswer(ctx, body);
}

}  // namespace zephra::bin_routes
