// The fixed catalogue of speech models: four GGML files for whisper.cpp and two Vosk model
// archives, where each is downloaded from and where it lives under the models directory.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stt/stt_types.h"

namespace zephra {

class AppConfig;

// Where the models are downloaded from. The defaults are the public hosts; the settings
// stt.whisper_models_url and stt.vosk_models_url replace them (read at server start).
struct ModelHosts {
    std::string whisperBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
    std::string voskBase = "https://alphacephei.com/vosk/models";

    // Throws std::invalid_argument when a setting is present but not text.
    static ModelHosts fromConfig(const AppConfig& config);
};

struct ModelInfo {
    std::string name;
    SttBackend backend = SttBackend::whisperInproc;
    std::uint64_t sizeBytes = 0;
    std::string downloadUrl;
    // Relative to the models directory: a file for whisper models, a folder for Vosk models.
    std::string localPath;
    std::string description;

    // {"name", "backend", "size_bytes", "size_human", "download_url", "description"}
    boost::json::object toJson() const;
    static ModelInfo fromJson(const boost::json::object& json);
};

// "1.5 GB" from 1 GiB up (one decimal), "{n} KB" below 1 MiB, else "{n} MB".
std::string sizeHuman(std::uint64_t bytes);

// The six models in catalogue order, whisper models first.
std::vector<ModelInfo> modelCatalogue(const ModelHosts& hosts);

// The catalogue entry of that name.
std::optional<ModelInfo> findModel(const std::vector<ModelInfo>& catalogue, std::string_view name);

}  // namespace zephra
