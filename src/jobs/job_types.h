// The closed sets of the job queue: job statuses with their text forms, the job types the
// pipeline knows, and the media file extensions that decide which follow-up jobs run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

enum class JobStatus { Queued, Running, Done, Failed };

std::string_view toText(JobStatus status);
std::optional<JobStatus> jobStatusFromText(std::string_view text);

// The six job types the pipeline has processors for. Other type texts may be enqueued (the queue
// does not check them); the worker fails them.
enum class JobType { Download, ExtractAudio, Thumbnail, Transcribe, AutoTag, Summarize };

// The one place the types are spelled: "download", "extract_audio", "thumbnail", "transcribe",
// "auto_tag", "summarize".
constexpr std::string_view toText(JobType type) {
    switch (type) {
        case JobType::Download:
            return "download";
        case JobType::ExtractAudio:
            return "extract_audio";
        case JobType::Thumbnail:
            return "thumbnail";
        case JobType::Transcribe:
            return "transcribe";
        case JobType::AutoTag:
            return "auto_tag";
        case JobType::Summarize:
            return "summarize";
    }
    return "";
}

inline constexpr JobType kAllJobTypes[] = {JobType::Download,  JobType::ExtractAudio,
                                           JobType::Thumbnail, JobType::Transcribe,
                                           JobType::AutoTag,   JobType::Summarize};

// The type of a stored text; nothing for a text the pipeline does not know.
std::optional<JobType> jobTypeFromText(std::string_view text);

// The texts by name, for the places that store or compare them.
namespace job_type {
inline constexpr std::string_view kDownload = toText(JobType::Download);
inline constexpr std::string_view kExtractAudio = toText(JobType::ExtractAudio);
inline constexpr std::string_view kTranscribe = toText(JobType::Transcribe);
inline constexpr std::string_view kThumbnail = toText(JobType::Thumbnail);
inline constexpr std::string_view kAutoTag = toText(JobType::AutoTag);
inline constexpr std::string_view kSummarize = toText(JobType::Summarize);
}  // namespace job_type

// True for the six types the pipeline has processors for.
bool isKnownJobType(std::string_view type);

// The extension of a file name or path, lower-cased, with its dot ("" when there is none).
std::string lowerExtension(std::string_view path);
// ".mp4", ".mkv", ".webm", ".avi", ".mov", ".flv".
bool isVideoExtension(std::string_view lowerExt);
// ".mp3", ".m4a", ".wav", ".ogg", ".opus", ".flac", ".aac".
bool isAudioExtension(std::string_view lowerExt);

}  // namespace zephra
