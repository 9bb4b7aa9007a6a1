// Which jobs follow a finished job: a downloaded video gets audio extraction and a thumbnail,
// extracted audio gets a transcription, a transcript gets tags and perhaps a summary. Pure rules,
// so they can be checked as a table; the queue enqueues the answer in order.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"

namespace zephra {

// The settings the rules read, taken from the configuration when a job finishes.
struct ChainSettings {
    bool ytdlpExtractAudio = true;
    bool autoTranscribe = true;
    bool autoSummarize = false;
    std::string aiProvider = "none";

    static ChainSettings from(const AppConfig& config);
};

struct FollowUpJob {
    std::string type;
    boost::json::object params;

    bool operator==(const FollowUpJob&) const = default;
};

// The follow-up jobs of a job of this type that finished with this result, in enqueue order.
std::vector<FollowUpJob> followUpJobs(std::string_view type, const boost::json::object& result,
                                      const ChainSettings& settings);

// The jobs an uploaded file starts, in enqueue order: a video gets audio extraction and a
// thumbnail; an audio file gets a transcription when transcription is on (its transcript then
// chains on like any other). Other files start nothing.
std::vector<FollowUpJob> uploadJobs(const std::string& storedPath, bool autoTranscribe);

// The job that replaces a failed audio extraction: transcribing the source video directly, when
// transcription is on and the source is an existing file. Empty otherwise.
std::vector<FollowUpJob> fallbackJobs(std::string_view type, const boost::json::object& params,
                                      bool autoTranscribe);

}  // namespace zephra
