/*
 * Runs yt-dlp for a link and turns what it leaves on disk into a DownloadResult. A download
 * resolves the program path, builds the argument list, creates the folder, runs the process and
 * then scans the folder, since the files found there, not the program's printed output, decide the
 * result. A non-zero exit becomes a ToolFailure carrying the full standard error, which
 * classifyYtdlpFailure and ytdlpFailureSentence can turn into a sentence for the user. The two
 * must be given the same text, because the sentence reads the HTTP status out of it again.
 */
#include "tools/platform_ytdlp.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "tools/tool_output.h"

namespace zephra {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

void log(const std::string& message) {
    moduleLog("platform_ytdlp", message);
}

// Entries are lower case with the dot, as lookups compare exactly. The array size must match the
// number of entries: a larger size would add empty entries, and a file without an extension would
// then count as media.
constexpr std::array<std::string_view, 13> kMediaExtensions = {
    ".mp4", ".mkv", ".webm", ".avi",  ".mov",  ".flv", ".mp3",
    ".m4a", ".wav", ".ogg",  ".opus", ".flac", ".aac"};
constexpr std::array<std::string_view, 4> kImageExtensions = {".jpg", ".jpeg", ".png", ".webp"};

// Only the last extension counts: "Clip.MP4" gives ".mp4", while "Clip.info.json" gives ".json"
// and so is neither media nor image.
std::string lowerExt(const fs::path& path) {
    return toLowerAscii(path.extension().string());
}

}  // namespace

// All four keys are written every time; an absent thumbnail path or title becomes null.
json::object DownloadResult::toJson() const {
    json::object o;
    o["file"] = file;
    o["thumbnail_grabbed"] = thumbnailGrabbed;
    o["thumbnail_path"] = thumbnailPath ? json::value(*thumbnailPath) : json::value(nullptr);
    o["title"] = title ? json::value(*title) : json::value(nullptr);
    return o;
}

// Tolerant reading: a missing key or a value of the wrong type leaves the field's default, so the
// nulls written by toJson come back as empty optionals.
DownloadResult DownloadResult::fromJson(const json::object& o) {
    DownloadResult r;
    if (auto* v = o.if_contains("file"); v && v->is_string()) r.file = std::string(v->as_string());
    if (auto* v = o.if_contains("thumbnail_grabbed"); v && v->is_bool()) {
        r.thumbnailGrabbed = v->as_bool();
    }
    if (auto* v = o.if_contains("thumbnail_path"); v && v->is_string()) {
        r.thumbnailPath = std::string(v->as_string());
    }
    if (auto* v = o.if_contains("title"); v && v->is_string())
        r.title = std::string(v->as_string());
    return r;
}

bool isMediaExtension(std::string_view lowerExt) {
    return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lowerExt) !=
           kMediaExtensions.end();
}

bool isImageExtension(std::string_view lowerExt) {
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), lowerExt) !=
           kImageExtensions.end();
}

// Never reports a listing error: a folder that is missing or can't be opened gives an empty
// result, and an error midway ends the loop with the entries gathered so far.
DownloadedFiles newestDownloadedFiles(const fs::path& dir) {
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so one file that vanishes or can't be read is skipped without ending
        // the listing.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        auto modified = it->last_write_time(fileEc);
        if (fileEc) continue;
        entries.push_back({it->path(), modified});
    }
    // Newest first, so the first match of each kind below is the newest. Files with equal times
    // stay in listing order, which the standard leaves unspecified.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    DownloadedFiles found;
    for (const auto& e : entries) {
        const std::string ext = lowerExt(e.path);
        if (!found.media && isMediaExtension(ext)) found.media = e.path;
        if (!found.image && isImageExtension(ext)) found.image = e.path;
    }
    return found;
}

// The first match wins, so the order of the tests matters. "Unable to download webpage: HTTP Error
// 404: Not Found" fits two groups; testing for the HTTP error first gives HttpError rather than
// Unreachable.
YtdlpFailure classifyYtdlpFailure(std::string_view output) {
    const auto has = [&](std::string_view needle) {
        return output.find(needle) != std::string_view::npos;
    };
    if (has("Requested format is not available")) return YtdlpFailure::FormatUnavailable;
    // "no media file found" is also part of the message _downloadDesktop throws, so rewording that
    // message means changing this test too.
    if (has("Unsupported URL") || has("no media file found") || has("No video formats found") ||
        has("There's no video in this")) {
        return YtdlpFailure::NoMedia;
    }
    if (has("HTTP Error ")) return YtdlpFailure::HttpError;
    if (has("Unable to download webpage") || has("Connection refused") ||
        has("Name or service not known") || has("Temporary failure in name resolution") ||
        has("timed out") || has("Network is unreachable") || has("No route to host")) {
        return YtdlpFailure::Unreachable;
    }
    if (has("Video unavailable") || has("Private video") || has("This video is unavailable") ||
        has("has been removed") || has("not available in your country")) {
        return YtdlpFailure::Unavailable;
    }
    return YtdlpFailure::Other;
}

std::string ytdlpFailureSentence(YtdlpFailure failure, std::string_view output,
                                 std::string_view quality) {
    switch (failure) {
        case YtdlpFailure::NoMedia:
            return "This address has no video or audio that can be downloaded";
        case YtdlpFailure::Unreachable:
            return "This address could not be reached";
        case YtdlpFailure::HttpError: {
            // Expects the text that was classified as HttpError, so the search succeeds. The
            // marker is 11 characters long: in "HTTP Error 404: Not Found" the code is read from
            // offsets 11 to 13. Anything but three digits there falls back to the general
            // sentence.
            const std::size_t at = output.find("HTTP Error ");
            std::string_view code = output.substr(at + 11, 3);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
                return fmt::format("The address answered with HTTP error {}", code);
            }
            return "The address answered with an HTTP error";
        }
        case YtdlpFailure::FormatUnavailable:
            return fmt::format(
                "This video is not offered in the quality \"{}\" (the setting ytdlp.quality)",
                quality);
        case YtdlpFailure::Unavailable:
            return "This video is not available (it is private, removed or blocked)";
        case YtdlpFailure::Other:
            break;
    }
    return "yt-dlp could not download this address";
}

bool PlatformYtdlp::isAvailable() const {
    return resolver_.findTool("yt-dlp").has_value();
}

std::string PlatformYtdlp::_ytdlpPath() const {
    auto path = resolver_.findTool("yt-dlp");
    if (!path) throw BadState("yt-dlp not found (not in PATH or bundled)");
    return *path;
}

std::string PlatformYtdlp::formatSelector(std::string_view quality) {
    if (quality == "best") return "b";
    return std::string(quality);
}

std::vector<std::string> PlatformYtdlp::downloadArgs(const std::string& url,
                                                     const std::string& outputDir,
                                                     const std::string& format) {
    // yt-dlp would take "-..." as an option (e.g. --exec); a link never starts that way.
    if (!url.empty() && url.front() == '-') {
        throw std::invalid_argument("URL must not start with '-'");
    }
    // yt-dlp itself fills in the title and extension; only the folder is set here.
    const std::string templ = (fs::path(outputDir) / "%(title)s.%(ext)s").string();
    return {"-f", formatSelector(format), "--write-info-json", "--write-thumbnail", "-o", templ,
            url};
}

// The parameters are references used after the coroutine suspends, so the caller's strings must
// live until the awaitable completes.
boost::asio::awaitable<DownloadResult> PlatformYtdlp::download(const std::string& url,
                                                               const std::string& outputDir,
                                                               const std::string& format) {
    const std::string ytdlp = _ytdlpPath();
    co_return co_await _downloadDesktop(ytdlp, url, outputDir, format);
}

boost::asio::awaitable<DownloadResult> PlatformYtdlp::_downloadDesktop(const std::string& ytdlp,
                                                                       const std::string& url,
                                                                       const std::string& outputDir,
                                                                       const std::string& format) {
    // Built before the folder is created, so a refused url leaves nothing on disk.
    auto args = downloadArgs(url, outputDir, format);
    fs::create_directories(outputDir);
    log("Downloading (desktop): " + url);
    DownloadedFiles found = co_await runDownload(ytdlp, std::move(args), outputDir);
    // An exit code of 0 alone isn't success; without a media file the download still fails. A
    // missing image is accepted and only leaves the thumbnail fields unset.
    if (!found.media) throw BadState("yt-dlp finished but no media file found");
    log("Downloaded (desktop): " + found.media->string());
    DownloadResult result;
    result.file = found.media->string();
    result.thumbnailGrabbed = found.image.has_value();
    if (found.image) result.thumbnailPath = found.image->string();
    co_return result;
}

boost::asio::awaitable<DownloadedFiles> PlatformYtdlp::runDownload(
    std::string ytdlp, std::vector<std::string> args, std::filesystem::path outputDir) {
    ProcessResult run = co_await runProcess(ytdlp, args);
    if (run.exitCode != 0) {
        // The message must be built before run.err is moved into the exception, or its excerpt
        // could be lost.
        const std::string message =
            fmt::format("yt-dlp failed (rc={}): {}", run.exitCode, firstCharacters(run.err, 500));
        throw ToolFailure(message, std::move(run.err));
    }
    co_return newestDownloadedFiles(outputDir);
}

}  // namespace zephra
