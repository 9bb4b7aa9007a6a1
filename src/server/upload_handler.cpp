#include "server/upload_handler.h"

#include <fmt/format.h>

#include <boost/beast/core/error.hpp>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/fs.h"
#include "core/text.h"
#include "http/mime_types.h"
#include "http/multipart.h"
#include "jobs/job_chaining.h"
#include "jobs/job_queue.h"
#include "server/media_paths.h"
#include "server/upload_receiver.h"
#include "server/zephra_server.h"

namespace zephra::upload {

namespace fs = std::filesystem;
namespace json = boost::json;
using HeaderProblem = http::MultipartSplitter::HeaderProblem;

namespace {

// The name a file is stored under: the part after the last slash, with slashes, backslashes and
// colons replaced; nothing when that is empty, starts with a dot, holds a NUL byte or passes the
// file name limit.
std::optional<std::string> storedName(std::string_view filename) {
    size_t slash = filename.rfind('/');
    std::string name(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    if (name.empty() || name.front() == '.') return std::nullopt;
    if (name.find('\0') != std::string::npos || !fitsFileName(name)) return std::nullopt;
    return name;
}

// True when every folder name in the idea fits the file name limit.
bool ideaFits(const std::string& idea) {
    for (const auto& part : fs::path(idea)) {
        if (!fitsFileName(part.native())) return false;
    }
    return true;
}

// name, or name_1.ext, name_2.ext, ... whichever is free in folder; a numbered name is cut to the
// file name limit, keeping the number and the extension.
fs::path freePath(const fs::path& folder, const std::string& name) {
    fs::path candidate = folder / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    const fs::path p(name);
    const std::string stem = p.stem().string();
    const std::string ext = p.extension().string();
    for (std::uint64_t n = 1;; ++n) {
        candidate = folder / fitFileName(stem, fmt::format("_{}{}", n, ext));
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// "Failed to write file: {reason}", 507 when the disk is full; the reason never names the
// server's folders.
http::Response writeFailure(const std::exception& e) {
    if (isDiskFull(e)) {
        return http::errorResponse(507, "Failed to write file: " + std::string(http::kDiskFull));
    }
    return http::errorResponse(500, "Failed to write file: " + withoutPath(e.what()));
}

}  // namespace

boost::asio::awaitable<http::Response> handleUpload(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const std::string contentType(request.header("Content-Type"));
    if (contentType.find("multipart/form-data") == std::string::npos) {
        co_return http::errorResponse(400, "Expected multipart/form-data");
    }
    const auto boundary = http::multipartBoundary(contentType);
    if (!boundary)
        co_return http::errorResponse(400, "Missing or invalid boundary in Content-Type");
    if (auto length = request.body->contentLength(); length && *length > kUploadLimit) {
        co_return http::errorResponse(
            413, fmt::format("Upload too large: {} exceeds limit of {}", humanSize(*length),
                             humanSize(kUploadLimit)));
    }

    // The storage path is read at each upload, so a changed setting applies at once.
    const fs::path mediaRoot = server.ideas().currentMediaDir();
    UploadReceiver receiver(mediaRoot);
    http::MultipartSplitter splitter(*boundary, receiver);
    std::string readError;
    unsigned readStatus = 500;
    bool tooLarge = false;
    try {
        co_await request.body->readChunks(
            [&](std::string_view chunk) -> boost::asio::awaitable<void> {
                splitter.feed(chunk);
                co_return;
            },
            kUploadLimit);
    } catch (const http::BodyTooLarge&) {
        tooLarge = true;
    } catch (const http::MalformedBody& e) {
        readError = e.reason();
        readStatus = e.status();
    } catch (const std::exception& e) {
        readError = e.what();
    }
    if (tooLarge) {
        co_return http::errorResponse(
            413, fmt::format("Upload exceeds maximum size of {}", humanSize(kUploadLimit)));
    }
    if (!readError.empty()) {
        co_return http::errorResponse(readStatus, "Failed to read request body: " + readError);
    }
    splitter.finish();

    if (receiver.headerProblem() == HeaderProblem::InvalidUtf8) {
        co_return http::errorResponse(400, "Multipart part headers are not valid UTF-8");
    }
    if (receiver.headerProblem() == HeaderProblem::TooLarge) {
        co_return http::errorResponse(400, "Multipart part headers too large");
    }
    if (receiver.partCount() == 0) co_return http::errorResponse(400, "No multipart parts found");
    if (receiver.ideaInvalidUtf8()) {
        co_return http::errorResponse(400, "Field idea is not valid UTF-8");
    }

    const auto& idea = receiver.idea();
    if (!idea || (idea->empty() && !receiver.ideaTooLong())) {
        co_return http::errorResponse(400, "Missing required field: idea");
    }
    if (receiver.ideaTooLong() || !ideaFits(*idea)) {
        co_return http::errorResponse(400, "Field idea too long");
    }
    const auto& file = receiver.file();
    if (!file || file->size == 0)
        co_return http::errorResponse(400, "Missing required field: file");
    const auto filename = http::dispositionParam(file->disposition, "filename");
    if (!filename || filename->empty()) {
        co_return http::errorResponse(400, "Uploaded file has no filename");
    }
    if (!isValidUtf8(*filename)) co_return http::errorResponse(400, "Invalid filename");
    const auto name = storedName(*filename);
    if (!name) co_return http::errorResponse(400, "Invalid filename");

    const auto target = confineMediaPath(mediaRoot, *idea + "/original");
    if (!target) co_return http::errorResponse(403, "Forbidden");
    try {
        receiver.createFolder(*target);
    } catch (const std::exception& e) {
        if (isDiskFull(e)) co_return writeFailure(e);
        // Something in the way that is no folder, e.g. a link planted in the media folder.
        co_return http::errorResponse(403, "Forbidden");
    }

    const fs::path stored = freePath(*target, *name);
    try {
        receiver.commitFile(stored);
    } catch (const std::exception& e) {
        co_return writeFailure(e);
    }

    const std::uint64_t size = fs::file_size(stored);
    const std::string storedFile = stored.filename().string();
    std::string_view mime = http::mimeTypeFor(storedFile);

    // A video gets audio extraction and a thumbnail; a voice memo or other audio file is
    // transcribed when auto_transcribe is on.
    json::array jobIds;
    if (JobQueue* queue = server.jobQueue()) {
        for (const auto& job : uploadJobs(stored.string(), server.config().autoTranscribe())) {
            jobIds.push_back(queue->enqueue(job.type, *idea, job.params));
        }
    }

    json::object info;
    info["path"] = fmt::format("MEDIA/{}/original/{}", *idea, storedFile);
    info["filename"] = storedFile;
    info["size"] = size;
    info["size_human"] = humanSize(size);
    info["type"] = mime.empty() ? std::string_view("application/octet-stream") : mime;
    info["idea"] = *idea;
    json::object answer;
    answer["status"] = "uploaded";
    answer["file"] = std::move(info);
    if (!jobIds.empty()) answer["queued_jobs"] = std::move(jobIds);
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::upload
