/*
 * Decides which jobs follow when a file arrives or a job ends. It only builds lists of job type
 * and parameters; queuing them is up to the caller. Chains grow one link at a time: a video leads
 * to audio extraction, the extracted file to a transcription, and the transcript to tagging and
 * perhaps a summary, each link read from the "file" member of the previous result.
 */
#include "jobs/job_chaining.h"

#include <filesystem>

#include "jobs/job_types.h"

namespace zephra {

namespace json = boost::json;

ChainSettings ChainSettings::from(const AppConfig& config) {
    ChainSettings s;
    s.ytdlpExtractAudio = config.ytdlpExtractAudio();
    s.autoTranscribe = config.autoTranscribe();
    s.autoSummarize = config.autoSummarize();
    const json::object ai = config.aiConfig();
    const json::value* provider = ai.if_contains("provider");
    // A missing or null provider keeps the default of ChainSettings; any other type that is not a
    // string throws, so a bad setting is not mistaken for a default.
    if (provider && provider->is_string()) {
        s.aiProvider = std::string(provider->get_string());
    } else if (provider && !provider->is_null()) {
        throw ConfigTypeError("'ai.provider' must be a string");
    }
    return s;
}

namespace {

// The result's "file" member when it is a text.
const json::string* resultFile(const json::object& result) {
    // The pointer returned points into result and is valid only as long as that object lives
    // unchanged.
    const json::value* f = result.if_contains("file");
    return f && f->is_string() ? &f->get_string() : nullptr;
}

FollowUpJob job(std::string_view type, std::string_view key, const json::string& file) {
    json::object params;
    params[key] = file;
    return FollowUpJob{std::string(type), std::move(params)};
}

}  // namespace

std::vector<FollowUpJob> followUpJobs(std::string_view type, const json::object& result,
                                      const ChainSettings& settings) {
    std::vector<FollowUpJob> jobs;
    const json::string* file = resultFile(result);
    // Without a file path there is nothing to hand on, so the chain ends here; everything below
    // may dereference file.
    if (!file) return jobs;

    const auto textJobs = [&] {
        jobs.push_back(job(job_type::kAutoTag, "transcript_path", *file));
        if (settings.autoSummarize && settings.aiProvider != "none") {
            jobs.push_back(job(job_type::kSummarize, "transcript_path", *file));
        }
    };
    const std::optional<JobType> known = jobTypeFromText(type);
    if (known == JobType::Download) {
        // A link kept as a bookmark: its page text is tagged like a transcript.
        if (const json::value* b = result.if_contains("bookmark");
            b && b->is_bool() && b->get_bool()) {
            // Returns early so that a bookmark's file never reaches the media checks below.
            textJobs();
            return jobs;
        }
        const std::string ext = lowerExtension(std::string_view(*file));
        // This setting gates both branches: with it off, a downloaded audio file is not
        // transcribed either, even when autoTranscribe is on. The thumbnail check below does not
        // depend on it.
        if (settings.ytdlpExtractAudio) {
            if (isVideoExtension(ext)) {
                jobs.push_back(job(job_type::kExtractAudio, "source", *file));
            } else if (isAudioExtension(ext) && settings.autoTranscribe) {
                jobs.push_back(job(job_type::kTranscribe, "source", *file));
            }
        }
        const json::value* grabbed = result.if_contains("thumbnail_grabbed");
        const bool thumbnailGrabbed = grabbed && grabbed->is_bool() && grabbed->get_bool();
        // A flag that is missing or not a bool counts as not grabbed, so a video then gets a
        // thumbnail job.
        if (!thumbnailGrabbed && isVideoExtension(ext)) {
            jobs.push_back(job(job_type::kThumbnail, "source", *file));
        }
    } else if (known == JobType::ExtractAudio) {
        if (settings.autoTranscribe) jobs.push_back(job(job_type::kTranscribe, "source", *file));
    } else if (known == JobType::Transcribe) {
        textJobs();
    }
    return jobs;
}

std::vector<FollowUpJob> uploadJobs(const std::string& storedPath, bool autoTranscribe) {
    const std::string ext = lowerExtension(storedPath);
    const json::string source(storedPath);
    // A video gets both jobs whatever autoTranscribe says; the setting is applied later, when
    // followUpJobs sees the extraction's result.
    if (isVideoExtension(ext)) {
        return {job(job_type::kExtractAudio, "source", source),
                job(job_type::kThumbnail, "source", source)};
    }
    if (isAudioExtension(ext) && autoTranscribe)
        return {job(job_type::kTranscribe, "source", source)};
    return {};
}

// Transcribes the source of an audio extraction directly, in place of an extracted file. Other job
// types, unknown ones included, give an empty list.
std::vector<FollowUpJob> fallbackJobs(std::string_view type, const json::object& params,
                                      bool autoTranscribe) {
    if (jobTypeFromText(type) != JobType::ExtractAudio || !autoTranscribe) return {};
    const json::value* source = params.if_contains("source");
    if (!source || !source->is_string() || source->get_string().empty()) return {};
    std::error_code ec;
    // The error_code overload returns false instead of throwing when the path cannot be examined,
    // so a vanished source simply yields no job.
    if (!std::filesystem::is_regular_file(std::string(source->get_string()), ec)) return {};
    return {job(job_type::kTranscribe, "source", source->get_string())};
}

}  // namespace zephra
