/*
 * Maps job states and types to their text and back, and sorts file names into video and audio by
 * extension. Both reverse lookups compare against toText(), so each spelling is defined once and
 * matching is exact, including case.
 */
#include "jobs/job_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace zephra {

std::string_view toText(JobStatus status) {
    switch (status) {
        case JobStatus::Queued:
            return "queued";
        case JobStatus::Running:
            return "running";
        case JobStatus::Done:
            return "done";
        case JobStatus::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "queued";
}

std::optional<JobStatus> jobStatusFromText(std::string_view text) {
    for (auto s : {JobStatus::Queued, JobStatus::Running, JobStatus::Done, JobStatus::Failed}) {
        if (toText(s) == text) return s;
    }
    return std::nullopt;
}

std::optional<JobType> jobTypeFromText(std::string_view text) {
    // A type missing from kAllJobTypes is not found here and so counts as unknown.
    for (const JobType type : kAllJobTypes) {
        if (toText(type) == text) return type;
    }
    return std::nullopt;
}

bool isKnownJobType(std::string_view type) {
    return jobTypeFromText(type).has_value();
}

// "clip.MP4" gives ".mp4", "a.tar.gz" gives ".gz", and a name without an extension gives "".
std::string lowerExtension(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Expects lowerExtension()'s form: "mp4" or ".MP4" would not match.
bool isVideoExtension(std::string_view lowerExt) {
    static constexpr std::array<std::string_view, 6> kVideo{".mp4", ".mkv", ".webm",
                                                            ".avi", ".mov", ".flv"};
    return std::find(kVideo.begin(), kVideo.end(), lowerExt) != kVideo.end();
}

bool isAudioExtension(std::string_view lowerExt) {
    static constexpr std::array<std::string_view, 7> kAudio{".mp3",  ".m4a",  ".wav", ".ogg",
                                                            ".opus", ".flac", ".aac"};
    return std::find(kAudio.begin(), kAudio.end(), lowerExt) != kAudio.end();
}

}  // namespace zephra
