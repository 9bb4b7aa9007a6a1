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

namespace job_type {
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kExtractAudio = "extract_audio";
inline constexpr std::string_view kTranscribe = "transcribe";
inline constexpr std::string_view kThumbnail = "thumbnail";
inline constexpr std::string_view kAutoTag = "auto_tag";
inline constexpr std::string_view kSummarize = "summarize";
}  // namespace job_type

// True for the six types the pipeline has processors for (other types may be enqueued; the
// worker fails them).
bool isKnownJobType(std::string_view type);

// The extension of a file name or path, lower-cased, with its dot ("" when there is none).
std::string lowerExtension(std::string_view path);
// ".mp4", ".mkv", ".webm", ".avi", ".mov", ".flv".
bool isVideoExtension(std::string_view lowerExt);
// ".mp3", ".m4a", ".wav", ".ogg", ".opus", ".flac", ".aac".
bool isAudioExtension(std::string_view lowerExt);

}  // namespace zephra
