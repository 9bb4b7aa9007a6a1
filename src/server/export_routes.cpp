/*
 * Serves downloads of ideas in two ways. A collection is built as a zip on disk: prepareExport()
 * checks the query and reserves a file name, writeExport() fills the file through offload(), and
 * exportAnswer() opens it, removes its name and streams it from the descriptor. A single draft or
 * package is read into memory and answered directly. The order of open, remove and stream matters,
 * because after the removal the descriptor is the only way to the data.
 */
#include "server/export_routes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>

#include "backup/markdown_export.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/offload.h"
#include "core/temp_files.h"
#include "core/time_format.h"
#include "ideas/draft_parser.h"
#include "ideas/file_names.h"
#include "ideas/idea_store.h"
#include "server/zephra_server.h"

namespace zephra::export_routes {

namespace {

// Bytes read and sent at a time, which bounds the memory per download: a 600 KiB zip goes out as
// 256, 256 and 88 KiB.
constexpr std::size_t kChunk = 256 * 1024;

// The quoted file name of an attachment, with anything a header cannot hold left out; the
// UTF-8 name as filename* for the browsers that read it.
std::string attachment(std::string_view name) {
    std::string plain;
    std::string encoded;
    // Unsigned, because std::isalnum is undefined for negative values and the hex form needs 0 to
    // 255. For é.md the bytes C3 A9 are dropped from plain, leaving ".md", and become "%C3%A9.md"
    // in encoded. A quote is dropped from plain too, as it would end the quoted name.
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') plain += static_cast<char>(c);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

// Sends an open file in chunks, then closes it (it was unlinked when opened: nothing is left).
asio::awaitable<void> sendFile(std::shared_ptr<int> fd, http::ResponseStream& out) {
    // Lives in the coroutine frame, so the view given to write() stays valid while the write is
    // suspended.
    std::string buffer(kChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(*fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!co_await out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            break;
    }
}

std::string dayStamp() {
    const std::string iso = isoUtcNow();  // 2027-01-04T...
    // Cuts out year, month and day around the dashes: 2027-01-04 becomes 20270104.
    return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

}  // namespace

namespace {

// The export asked for, or the answer refusing it.
struct ExportJob {
    backup::ExportPlan plan;
    fs::path zip;
    // When set, no temporary file was left behind and zip is empty.
    std::optional<http::Response> refusal;
};

ExportJob prepareExport(const RouteContext& ctx) {
    ExportJob job;
    const ideas::IdeaStore& store = ctx.server.ideas();
    job.plan = {store.draftsDir(), store.packagesDir(), store.mediaDir(), {}};
    if (auto status = ctx.request.queryParam("status")) job.plan.status = *status;
    const std::string folders = ctx.request.queryParam("folders").value_or("all");
    if (folders == "drafts") {
        // Each choice switches off the other side; "all" changes neither flag.
        job.plan.packages = false;
    } else if (folders == "packages") {
        job.plan.drafts = false;
    } else if (folders != "all") {
        // Refused before the temporary file is made, so a bad query leaves nothing to clean up.
        job.refusal = http::errorResponse(400, "folders must be drafts, packages or all");
        return job;
    }
    // Written to a file beside the data (it may be large), handed out from the open file.
    auto temp = createTemporaryFile(ctx.server.appDir(), "export.zip");
    if (temp.fd < 0) {
        job.refusal = http::errorResponse(500, "Could not start the export");
        return job;
    }
    ::close(temp.fd);
    // Only the name is kept, since the writer works by path. From here on the later steps must
    // remove the file.
    job.zip = temp.path;
    return job;
}

// Runs inside offload(), so a standard exception is logged here and turned into an empty result,
// which exportAnswer() answers with 500.
std::optional<backup::ExportSummary> writeExport(const backup::ExportPlan& plan,
                                                 const fs::path& zip) {
    std::error_code ec;
    fs::remove(zip, ec);  // the writer makes the file itself
    try {
        return backup::writeMarkdownExport(plan, zip);
    } catch (const std::exception& e) {
        // A half-written zip must not stay beside the data.
        fs::remove(zip, ec);
        errorLine(std::string("[--] Export failed: ") + e.what());
        return std::nullopt;
    }
}

http::Response exportAnswer(const fs::path& zip, const std::optional<backup::ExportSummary>& done) {
    if (!done) return http::errorResponse(500, "The export failed");
    // Opened before the name is removed: on POSIX the data of an unlinked file lasts until its
    // last descriptor is closed. If opening fails, the file is still removed before the 500.
    auto fd = std::make_shared<int>(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    std::error_code ec;
    fs::remove(zip, ec);  // gone from the folder; the open descriptor still reads it
    if (*fd < 0) return http::errorResponse(500, "The export failed");
    http::Response r;
    // A zip is already compressed, so doing it again would cost time for little gain.
    r.compressible = false;
    r.setHeader("Content-Type", "application/zip");
    r.setHeader("Content-Disposition", attachment("zephrahold-export-" + dayStamp() + ".zip"));
    r.setHeader("X-Export-Notes", std::to_string(done->notes));
    // The descriptor is closed with the last copy of the answer.
    std::shared_ptr<void> closer(nullptr, [fd](void*) { ::close(*fd); });
    // closer looks unused but must be captured: without it the descriptor would be closed when
    // this function returns, before the first read.
    r.stream = [fd, closer](http::ResponseStream& out) { return sendFile(fd, out); };
    return r;
}

}  // namespace

asio::awaitable<http::Response> collection(RouteContext ctx) {
    ExportJob job = prepareExport(ctx);
    if (job.refusal) co_return std::move(*job.refusal);
    // The work gets its own copies of the plan and path; job.zip is still needed after the wait.
    auto work = [plan = job.plan, zip = job.zip] { return writeExport(plan, zip); };
    const auto done = co_await offload(std::move(work));
    co_return exportAnswer(job.zip, done);
}

namespace {

http::Response draftAnswer(const RouteContext& ctx) {
    const ideas::IdeaStore& store = ctx.server.ideas();
    const std::string filename = ctx.request.queryParam("filename").value_or("");
    const std::string format = ctx.request.queryParam("format").value_or("md");
    if (filename.empty()) return http::errorResponse(400, "Missing filename");
    if (format != "md" && format != "html")
        return http::errorResponse(400, "format must be md or html");
    std::optional<fs::path> found;
    // Drafts come first, so a name present in both folders gives the draft.
    for (const fs::path& dir : {store.draftsDir(), store.packagesDir()}) {
        auto path = ideas::bareFilePath(dir, filename);
        if (!path) return http::errorResponse(400, "Invalid filename");
        std::error_code ec;
        if (fs::is_regular_file(*path, ec)) {
            found = std::move(path);
            break;
        }
    }
    if (!found) return http::errorResponse(404, "Draft not found");
    std::string text;
    // The file can vanish or be unreadable after the check above; that gives the same 404 as a
    // missing one.
    try {
        text = readTextFile(*found);
    } catch (const std::exception&) {
        return http::errorResponse(404, "Draft not found");
    }
    const std::string stem = ideas::ideaName(filename);
    http::Response r;
    if (format == "md") {
        r.body = std::move(text);
        r.setHeader("Content-Type", "text/markdown; charset=utf-8");
        r.setHeader("Content-Disposition", attachment(stem + ".md"));
    } else {
        // Parsed only for the page's title; the Markdown answer sends the file's text as it is.
        const auto record = ideas::parseDraftText(filename, text);
        r.body = backup::standaloneHtml(record.title, text);
        r.setHeader("Content-Type", "text/html; charset=utf-8");
        r.setHeader("Content-Disposition", attachment(stem + ".html"));
    }
    // Keeps browsers from guessing another content type for user-written text.
    r.setHeader("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace

asio::awaitable<http::Response> draft(RouteContext ctx) {
    co_return draftAnswer(ctx);
}

}  // namespace zephra::export_routes
