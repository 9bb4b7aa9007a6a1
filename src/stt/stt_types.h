// The records of the speech service: the three recognition backends with their text forms, the
// status of one backend and the result of one transcription, each with its JSON form.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

enum class SttBackend { whisperInproc, vosk, whisperCli };

// "whisper_inproc", "vosk", "whisper_cli": the form of the status and model JSON.
std::string_view backendId(SttBackend backend);
// "whisperInproc", "vosk", "whisperCli": the form of transcription results and job results.
std::string_view backendName(SttBackend backend);
std::optional<SttBackend> backendFromId(std::string_view id);
std::optional<SttBackend> backendFromName(std::string_view name);

struct BackendStatus {
    SttBackend backend = SttBackend::whisperInproc;
    bool available = false;
    std::string reason;
    std::vector<std::string> downloadedModels;

    // {"backend", "available", "reason", "downloaded_models"}
    boost::json::object toJson() const;
    static BackendStatus fromJson(const boost::json::object& json);
};

struct TranscriptionResult {
    std::string text;
    std::optional<std::string> outputPath;
    SttBackend backend = SttBackend::whisperInproc;
    std::optional<std::int64_t> audioDurationMs;
    std::int64_t processingTimeMs = 0;
    std::vector<std::string> warnings;

    // {"text", "output_path", "backend", "audio_duration_ms", "processing_time_ms", "warnings"}
    boost::json::object toJson() const;
    static TranscriptionResult fromJson(const boost::json::object& json);
};

}  // namespace zephra
