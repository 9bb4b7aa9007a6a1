// Download, audio extraction and thumbnails: through the tool wrappers when the queue has them,
// else straight through the command-line programs the resolver finds.
#include <fmt/format.h>

#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "jobs/job_failure.h"
#include "jobs/job_queue.h"
#include "jobs/link_bookmark.h"
#include "jobs/media_files.h"
#include "jobs/pipeline_processors.h"
#include "tools/platform_ffmpeg.h"
#include "tools/platform_ytdlp.h"
#include "tools/tool_output.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

void workerLog(const std::string& message) {
    moduleLog("media_worker", message);
}

// A text parameter; missing or not text (or empty, unless allowed) fails with "Missing '{key}'".
std::string requiredParam(const json::object& params, std::string_view key, bool allowEmpty) {
    const json::value* v = params.if_contains(key);
    if (!v || !v->is_string() || (!allowEmpty && v->get_string().empty())) {
        throw std::invalid_argument(fmt::format("Missing '{}'", key));
    }
    return std::string(v->get_string());
}

SourceAndFolder sourceAndFolder(JobQueue& queue, const std::string& idea,
                                const json::object& params, std::string_view subfolder) {
    // An empty text is let through here so that it ends as "Source not found", the same error as a
    // wrong path.
    std::string source = requiredParam(params, "source", true);
    requireFile(source, "Source not found");
    // Made only after the source check, so a job with a bad source creates no folder.
    fs::path folder = ensureDir(queue.ideas().ideaMediaDir(idea) / subfolder);
    return {std::move(source), std::move(folder)};
}

std::string requiredTool(JobQueue& queue, const std::string& name) {
    auto path = queue.resolver().findTool(name);
    // readFailure looks for the words "yt-dlp not found" in this message to choose a bookmark
    // instead, so the two wordings have to stay in step.
    if (!path) throw BadState(fmt::format("{} not found (not in PATH or bundled)", name));
    return *path;
}

namespace {

// Moves an image into the idea's thumbnails folder, keeping its file name.
fs::path moveToThumbnails(const fs::path& image, const fs::path& ideaDir) {
    const fs::path target = ensureDir(ideaDir / "thumbnails") / image.filename();
    fs::rename(image, target);
    return target;
}

std::string stemOf(const std::string& path) {
    return fs::path(path).stem().string();
}

}  // namespace

namespace {

// Uses the wrapper, and the command-line program only when the wrapper is null or not available; a
// wrapper that starts and fails does not lead to a second try. Both ways return "file" and
// "thumbnail_grabbed", and errors go up to _procDownload, which sorts them.
asio::awaitable<json::object> downloadMedia(JobQueue& queue, const std::string& idea,
                                            const std::string& url, const std::string& quality) {
    const fs::path ideaDir = queue.ideas().ideaMediaDir(idea);
    const fs::path target = ensureDir(ideaDir / "original");
    const std::string targetDir = target.string();

    if (PlatformYtdlp* ytdlp = queue.ytdlp(); ytdlp && ytdlp->isAvailable()) {
        workerLog("Downloading via PlatformYtdlp: " + url);
        DownloadResult result = co_await ytdlp->download(url, targetDir, quality);
        std::error_code ec;
        // The reported path is checked first, because moving an image that is gone would throw and
        // fail a download that has its media.
        if (result.thumbnailPath && fs::exists(*result.thumbnailPath, ec)) {
            moveToThumbnails(*result.thumbnailPath, ideaDir);
        }
        workerLog("Downloaded: " + result.file);
        co_return json::object{{"file", result.file},
                               {"thumbnail_grabbed", result.thumbnailGrabbed}};
    }

    const std::string program = requiredTool(queue, "yt-dlp");
    auto args = PlatformYtdlp::downloadArgs(url, targetDir, quality);
    workerLog("Downloading (CLI fallback): " + url);
    DownloadedFiles found = co_await PlatformYtdlp::runDownload(program, std::move(args), target);
    bool grabbed = false;
    // The image is moved before the media check, so a run that saved only an image still keeps it
    // as a thumbnail.
    if (found.image) {
        moveToThumbnails(*found.image, ideaDir);
        grabbed = true;
    }
    if (!found.media) throw BadState("yt-dlp finished but no media file found");
    workerLog("Downloaded: " + found.media->string());
    co_return json::object{{"file", found.media->string()}, {"thumbnail_grabbed", grabbed}};
}

// What a failed download means: the sentence for people, everything the tool said, and whether
// the page is worth keeping as a bookmark (yt-dlp reached it but found nothing to download, or
// yt-dlp is not there at all).
struct DownloadFailure {
    std::string sentence;
    std::string details;
    bool bookmark = false;
};

// Throws the stored exception again to sort it by type. The ToolFailure handler has to stand
// before the std::exception one, which would otherwise take it and lose the tool's output. What is
// not a std::exception passes through to the caller.
DownloadFailure readFailure(std::exception_ptr failure, const std::string& quality) {
    DownloadFailure f;
    std::string output;
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument&) {
        throw;  // a link that is no link (an option-like text): the parameter error stands
    } catch (const ToolFailure& e) {
        f.details = failureText(e) + "\n\n" + e.output();
        output = e.output();
    } catch (const std::exception& e) {
        f.details = failureText(e);
        output = e.what();
        // Settled before the classification, because this text comes from requiredTool and not
        // from yt-dlp itself.
        if (output.find("yt-dlp not found") != std::string::npos) {
            f.sentence = "yt-dlp is not installed, so no video or audio could be downloaded";
            f.bookmark = true;
            return f;
        }
    }
    const YtdlpFailure kind = classifyYtdlpFailure(output);
    f.sentence = ytdlpFailureSentence(kind, output, quality);
    // Of the classified kinds only NoMedia leads to a bookmark; the others end the job with their
    // sentence.
    f.bookmark = kind == YtdlpFailure::NoMedia;
    return f;
}

bool isWebAddress(std::string_view url) {
    const std::string lower = toLowerAscii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

// Runs up to three steps: note the link in the draft, download, and fetch the page when the
// download failed in a way that a bookmark can make up for. A kept bookmark is a normal result, so
// the job then succeeds; otherwise JobFailure carries a sentence for the user and the technical
// details.
asio::awaitable<json::object> _procDownload(JobQueue& queue, const std::string& idea,
                                            const json::object& params) {
    const std::string url = requiredParam(params, "url", false);
    std::string quality = queue.config().ytdlpQuality();
    // A quality that is missing or not text falls back to the configured one without an error.
    if (const json::value* q = params.if_contains("quality"); q && q->is_string()) {
        quality = std::string(q->get_string());
    }
    // The link is in the draft whatever the download does (a draft that cannot be written does
    // not stop the download).
    try {
        addLinkSource(queue.ideas(), idea, url);
    } catch (const std::exception& e) {
        workerLog(
            fmt::format("Could not add {} to the draft of \"{}\": {}", url, idea, failureText(e)));
    }

    // C++ does not allow co_await inside a catch handler, so the exception is stored and dealt
    // with after the block.
    std::exception_ptr failed;
    try {
        co_return co_await downloadMedia(queue, idea, url, quality);
    } catch (...) {
        failed = std::current_exception();
    }
    DownloadFailure failure = readFailure(failed, quality);
    workerLog(fmt::format("yt-dlp could not download {}: {}", url, failure.details));
    // The page can be fetched only over http or https, so any other link fails with the download's
    // own reason.
    if (!failure.bookmark || !isWebAddress(url))
        throw JobFailure(failure.sentence, failure.details);

    std::exception_ptr bookmarkFailed;
    try {
        co_return co_await keepAsBookmark(queue, idea, url, failure.sentence);
    } catch (...) {
        bookmarkFailed = std::current_exception();
    }
    try {
        // The order of the handlers matters: the std::exception one would also take a
        // ConfigTypeError and hide it in a JobFailure.
        std::rethrow_exception(bookmarkFailed);
    } catch (const ConfigTypeError&) {
        throw;  // a setting to mend says so itself
    } catch (const std::exception& e) {
        workerLog(fmt::format("The page of {} was not kept: {}", url, failureText(e)));
        // The parts join into one sentence, such as "yt-dlp is not installed, so no video or audio
        // could be downloaded, and its page could not be kept as a bookmark: it did not answer in
        // time".
        throw JobFailure(fmt::format("{}, and its page could not be kept as a bookmark: {}",
                                     failure.sentence, bookmarkFailureReason(e)),
                         failure.details + "\n\nBookmark: " + failureText(e));
    }
}

asio::awaitable<json::object> _procExtractAudio(JobQueue& queue, const std::string& idea,
                                                const json::object& params) {
    const auto [source, outDir] = sourceAndFolder(queue, idea, params, "audio");
    const std::string outText = outDir.string();

    // The command line below serves only a missing or unavailable wrapper; an exception from the
    // wrapper ends the job.
    if (PlatformFfmpeg* ffmpeg = queue.ffmpeg(); ffmpeg && ffmpeg->isAvailable()) {
        workerLog("Extracting audio via PlatformFfmpeg: " + source);
        std::string path = co_await ffmpeg->extractAudio(source, outText);
        workerLog("Extracted audio: " + path);
        co_return json::object{{"file", path}};
    }

    const std::string program = requiredTool(queue, "ffmpeg");
    // Only the last extension is replaced: "talk.part.mp4" gives "talk.part.mp3" in the audio
    // folder.
    const std::string output = (outDir / (stemOf(source) + ".mp3")).string();
    workerLog("Extracting audio (CLI fallback): " + source);
    const auto args = PlatformFfmpeg::extractAudioArgs(source, output);
    ProcessResult run = co_await runProcess(program, args);
    // Any exit code but 0 fails the job, with at most 500 characters of ffmpeg's error output in
    // the message.
    if (run.exitCode != 0) {
        throw BadState(
            fmt::format("ffmpeg failed (rc={}): {}", run.exitCode, firstCharacters(run.err, 500)));
    }
    workerLog("Extracted audio: " + output);
    co_return json::object{{"file", output}};
}

asio::awaitable<json::object> _procThumbnail(JobQueue& queue, const std::string& idea,
                                             const json::object& params) {
    const auto [source, outDir] = sourceAndFolder(queue, idea, params, "thumbnails");
    const std::string outText = outDir.string();

    if (PlatformFfmpeg* ffmpeg = queue.ffmpeg(); ffmpeg && ffmpeg->isAvailable()) {
        workerLog("Generating thumbnail via PlatformFfmpeg: " + source);
        std::string path = co_await ffmpeg->generateThumbnail(source, outText);
        workerLog("Thumbnail saved: " + path);
        co_return json::object{{"file", path}};
    }

    const std::string program = requiredTool(queue, "ffmpeg");
    // Named like the audio file: "talk.mp4" gives "talk.jpg", here in the thumbnails folder.
    const std::string output = (outDir / (stemOf(source) + ".jpg")).string();
    co_await writeThumbnail(program, source, output);
    workerLog("Thumbnail saved: " + output);
    co_return json::object{{"file", output}};
}

}  // namespace zephra
