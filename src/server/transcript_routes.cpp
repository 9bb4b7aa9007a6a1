/*
 * Lists the transcripts of an idea and queues new transcriptions. The listing starts from the
 * files on disk and uses finished jobs only to explain them: the transcription whose result is the
 * transcript names its source, and the extraction whose result is that source names the origin. A
 * transcript that matches no job is therefore still listed, with nulls. The transcribe handler
 * only queues a job and answers with its id; it doesn't wait for the text.
 */
#include "server/transcript_routes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/fs.h"
#include "core/json_util.h"
#include "http/json_body.h"
#include "jobs/job_queue.h"
#include "jobs/job_types.h"
#include "server/media_paths.h"
#include "server/request_fields.h"
#include "server/zephra_server.h"

namespace zephra::transcript_routes {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A finished job with both JSON columns parsed: what it was asked (params) and what it reported
// (result, empty when that can't be used).
struct DoneJob {
    std::int64_t id;
    json::object params;
    json::object result;
};

std::vector<DoneJob> doneJobs(JobQueue* queue, std::string_view type, std::string_view idea) {
    std::vector<DoneJob> jobs;
    // Without a queue there are no jobs to match, and the listing still works from the files
    // alone.
    if (!queue) return jobs;
    for (const auto& record : queue->getDoneJobs(type, idea)) {
        DoneJob job{record.id, record.paramsObject(), {}};
        try {
            // A missing result is read as "{}"; broken JSON or a value that is no object leaves
            // the result empty. The job is kept either way, but without a "file" it matches no
            // transcript.
            const json::value result = parseJson(record.result.value_or("{}"));
            if (result.is_object()) job.result = result.get_object();
        } catch (const std::exception&) {
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Absent and non-text members both come back as "", which callers treat as missing.
std::string member(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool samePath(const std::string& a, const fs::path& b) {
    // Compares the files themselves, so two spellings of one path match. The error code form makes
    // a path that no longer exists a plain mismatch instead of an exception.
    std::error_code ec;
    return !a.empty() && fs::equivalent(a, b, ec);
}

// path relative to folder when it lies inside it; null otherwise.
json::value relativeTo(const fs::path& folder, const std::string& path) {
    if (path.empty()) return nullptr;
    // Works on the text alone, so the file may be gone. With folder /m/trip,
    // /m/trip/original/a.mp4 gives "original/a.mp4", while /m/other/a.mp4 gives "../other/a.mp4"
    // and so null.
    const fs::path relative = fs::path(path).lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..") return nullptr;
    return json::string(relative.generic_string());
}

}  // namespace

boost::asio::awaitable<http::Response> list(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    // The encoded form is what the answer returns as "idea"; the decoded one finds the folder and
    // the jobs.
    const std::string encoded = ctx.request.params.at(0);
    const auto decoded = http::percentDecode(encoded);
    if (!decoded) throw std::invalid_argument("Invalid percent-encoding in the path");
    const auto folder = confineMediaPath(server.ideas().mediaDir(), *decoded);
    if (!folder) co_return http::errorResponse(403, "Forbidden");

    std::vector<fs::path> files;
    std::error_code ec;
    // A missing transcripts folder sets ec at once, so the loop doesn't run and the list is empty.
    for (fs::directory_iterator it(*folder / "transcripts", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".txt") {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting keeps the answer stable between calls.
    std::sort(files.begin(), files.end());

    // Both job lists are fetched once, ahead of the loop, and searched again for each file.
    const auto transcriptions = doneJobs(server.jobQueue(), job_type::kTranscribe, *decoded);
    const auto extractions = doneJobs(server.jobQueue(), job_type::kExtractAudio, *decoded);
    json::array transcripts;
    for (const auto& file : files) {
        json::object entry;
        entry["file"] = file.lexically_relative(*folder).generic_string();
        entry["media"] = nullptr;
        entry["origin"] = nullptr;
        entry["backend"] = nullptr;
        entry["model"] = nullptr;
        entry["job_id"] = nullptr;
        const auto made = std::find_if(
            transcriptions.begin(), transcriptions.end(),
            [&](const DoneJob& j) { return samePath(member(j.result, "file"), file); });
        if (made != transcriptions.end()) {
            const std::string source = member(made->params, "source");
            entry["media"] = relativeTo(*folder, source);
            // Second step back: if a.mp4 was extracted to a.wav and that was transcribed, media is
            // a.wav and origin a.mp4. Origin stays null when the source was no extraction's
            // result, or when the extracted file has since been deleted, as samePath needs it on
            // disk.
            const auto extracted =
                std::find_if(extractions.begin(), extractions.end(), [&](const DoneJob& j) {
                    return samePath(member(j.result, "file"), fs::path(source));
                });
            if (extracted != extractions.end()) {
                entry["origin"] = relativeTo(*folder, member(extracted->params, "source"));
            }
            entry["backend"] = member(made->result, "method");
            const std::string model = member(made->result, "model");
            if (!model.empty()) entry["model"] = model;
            entry["job_id"] = made->id;
        }
        entry["text"] = readFile(file);
        transcripts.push_back(std::move(entry));
    }
    json::object answer;
    answer["idea"] = encoded;
    answer["transcripts"] = std::move(transcripts);
    co_return http::jsonResponse(answer);
}

boost::asio::awaitable<http::Response> transcribe(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    const json::object body = co_await http::readJsonObject(ctx.request);
    const std::string idea = trimmedField(body, "idea");
    const std::string file = textField(body, "file").value_or("");
    if (idea.empty() || file.empty()) co_return http::errorResponse(400, "Missing idea or file");
    const auto folder = confineMediaPath(server.ideas().mediaDir(), idea);
    // The file is confined to the idea's own folder, not just to the media folder, so one idea
    // can't name another's files.
    const auto path = folder ? confineMediaPath(*folder, file) : std::nullopt;
    if (!path) co_return http::errorResponse(403, "Forbidden");
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) co_return http::errorResponse(404, "File not found");
    const std::string ext = lowerExtension(path->string());
    if (!isAudioExtension(ext) && !isVideoExtension(ext)) {
        co_return http::errorResponse(400, "Only audio and video files can be transcribed");
    }
    json::object params;
    // The full path is stored; the listing later reads this "source" back and makes it relative.
    params["source"] = path->string();
    json::object answer;
    answer["status"] = "queued";
    answer["job_id"] = server.jobQueue()->enqueue(job_type::kTranscribe, idea, params);
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::transcript_routes
