/*
 * Describes the speech models that can be downloaded and converts their entries to and from JSON.
 * modelCatalogue() joins the hosts from ModelHosts with fixed names and sizes, and findModel()
 * searches the resulting list. The local path is not part of the JSON, so fromJson() derives it
 * again by the same naming scheme that modelCatalogue() uses; the two must change together.
 */
#include "stt/model_catalogue.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/app_config.h"
#include "core/text.h"

namespace zephra {

namespace json = boost::json;

namespace {}  // namespace

ModelHosts ModelHosts::fromConfig(const AppConfig& config) {
    ModelHosts hosts;
    config.readTextSetting("stt", "whisper_models_url", hosts.whisperBase);
    config.readTextSetting("stt", "vosk_models_url", hosts.voskBase);
    return hosts;
}

// For example, 1610612736 bytes give "1.5 GB" and 157286400 give "150 MB". Rounding comes after
// the unit is chosen, so one byte under 1 GiB reads "1024 MB", and 100 bytes read "0 KB".
std::string sizeHuman(std::uint64_t bytes) {
    constexpr double kMiB = 1048576.0;
    constexpr double kGiB = 1073741824.0;
    if (bytes >= 1073741824ull) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGiB);
    if (bytes < 1048576ull) return fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.0f} MB", static_cast<double>(bytes) / kMiB);
}

json::object ModelInfo::toJson() const {
    json::object o;
    o["name"] = name;
    o["backend"] = backendId(backend);
    o["size_bytes"] = sizeBytes;
    o["size_human"] = sizeHuman(sizeBytes);
    o["download_url"] = downloadUrl;
    o["description"] = description;
    return o;
}

// A missing key, a value of the wrong type or an unknown backend throws. "size_human" is not read,
// since it follows from the size.
ModelInfo ModelInfo::fromJson(const json::object& json) {
    ModelInfo m;
    m.name = std::string(json.at("name").as_string());
    const std::string_view id = json.at("backend").as_string();
    auto backend = backendFromId(id);
    if (!backend) throw std::invalid_argument("Unknown speech backend: " + std::string(id));
    m.backend = *backend;
    m.sizeBytes = json.at("size_bytes").to_number<std::uint64_t>();
    m.downloadUrl = std::string(json.at("download_url").as_string());
    m.description = std::string(json.at("description").as_string());
    // "tiny" becomes "whisper/ggml-tiny.bin"; every backend other than vosk takes this whisper
    // form.
    m.localPath =
        m.backend == SttBackend::vosk ? "vosk/" + m.name : "whisper/ggml-" + m.name + ".bin";
    return m;
}

std::vector<ModelInfo> modelCatalogue(const ModelHosts& hosts) {
    // Trailing slashes go first, so a configured base that ends in "/" does not produce a double
    // slash in the download URLs.
    const std::string w = withoutTrailingSlashes(hosts.whisperBase);
    const std::string v = withoutTrailingSlashes(hosts.voskBase);
    auto whisper = [&](std::string name, std::uint64_t size, std::string description) {
        return ModelInfo{name,
                         SttBackend::whisperInproc,
                         size,
                         w + "/ggml-" + name + ".bin",
                         "whisper/ggml-" + name + ".bin",
                         std::move(description)};
    };
    auto vosk = [&](std::string name, std::uint64_t size, std::string description) {
        return ModelInfo{name,           SttBackend::vosk,      size, v + "/" + name + ".zip",
                         "vosk/" + name, std::move(description)};
    };
    return {
        whisper("tiny", 78643200, "Fastest, lowest accuracy. Good for quick drafts."),
        whisper("base", 157286400, "Good balance of speed and accuracy. Recommended default."),
        whisper("small", 524288000, "Better accuracy, slower. Good for important transcriptions."),
        whisper("medium", 1610612736, "High accuracy, slow. Use for critical content."),
        vosk("vosk-model-small-en-us-0.15", 52428800,
             "Lightweight English model. Fast, moderate accuracy."),
        vosk("vosk-model-en-us-0.22", 1932525568,
             "Full English model. Best Vosk accuracy, large download."),
    };
}

// The name must match exactly, including case. The result is a copy, so it stays valid after the
// catalogue is gone; an unknown name gives nothing.
std::optional<ModelInfo> findModel(const std::vector<ModelInfo>& catalogue, std::string_view name) {
    for (const auto& m : catalogue) {
        if (m.name == name) return m;
    }
    return std::nullopt;
}

}  // namespace zephra
