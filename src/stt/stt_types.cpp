/*
 * Turns backends and the two records into text and JSON and back. One table holds both spellings
 * of each backend, and every lookup in either direction scans it. Status records carry the id
 * spelling and transcription results the name spelling, so each fromJson must use the lookup that
 * matches its toJson: "whisper_cli" is accepted in a status but throws in a transcription result.
 * Reading is strict, as a missing key or a wrong type throws too.
 */
#include "stt/stt_types.h"

#include <stdexcept>

namespace zephra {

namespace json = boost::json;

namespace {

struct BackendText {
    SttBackend backend;
    std::string_view id;
    std::string_view name;
};

// A new SttBackend value needs a row here; without one, textOf throws and neither record can be
// written for it.
constexpr BackendText kBackends[] = {
    {SttBackend::whisperInproc, "whisper_inproc", "whisperInproc"},
    {SttBackend::vosk, "vosk", "vosk"},
    {SttBackend::whisperCli, "whisper_cli", "whisperCli"},
};

// The reference points into the static table, so the views handed out by backendId and backendName
// stay valid for the whole run.
const BackendText& textOf(SttBackend backend) {
    for (const auto& b : kBackends) {
        if (b.backend == backend) return b;
    }
    throw std::invalid_argument("Unknown speech backend");
}

SttBackend requireBackend(std::optional<SttBackend> b, std::string_view text) {
    if (!b) throw std::invalid_argument("Unknown speech backend: " + std::string(text));
    return *b;
}

}  // namespace

std::string_view backendId(SttBackend backend) {
    return textOf(backend).id;
}

std::string_view backendName(SttBackend backend) {
    return textOf(backend).name;
}

std::optional<SttBackend> backendFromId(std::string_view id) {
    for (const auto& b : kBackends) {
        if (b.id == id) return b.backend;
    }
    return std::nullopt;
}

std::optional<SttBackend> backendFromName(std::string_view name) {
    for (const auto& b : kBackends) {
        if (b.name == name) return b.backend;
    }
    return std::nullopt;
}

json::object BackendStatus::toJson() const {
    json::object o;
    o["backend"] = backendId(backend);
    o["available"] = available;
    o["reason"] = reason;
    json::array models;
    for (const auto& m : downloadedModels) models.emplace_back(m);
    o["downloaded_models"] = std::move(models);
    return o;
}

BackendStatus BackendStatus::fromJson(const json::object& json) {
    BackendStatus s;
    // This view points into the parsed object's own string, so it holds only while json lives;
    // here it also feeds the error text.
    const std::string_view id = json.at("backend").as_string();
    s.backend = requireBackend(backendFromId(id), id);
    s.available = json.at("available").as_bool();
    s.reason = std::string(json.at("reason").as_string());
    for (const auto& m : json.at("downloaded_models").as_array()) {
        s.downloadedModels.emplace_back(m.as_string());
    }
    return s;
}

json::object TranscriptionResult::toJson() const {
    json::object o;
    o["text"] = text;
    // An absent value is written as null instead of dropping the key, because fromJson reads it
    // with at(), which throws on a missing key.
    o["output_path"] = outputPath ? json::value(*outputPath) : json::value(nullptr);
    o["backend"] = backendName(backend);
    o["audio_duration_ms"] = audioDurationMs ? json::value(*audioDurationMs) : json::value(nullptr);
    o["processing_time_ms"] = processingTimeMs;
    json::array w;
    for (const auto& s : warnings) w.emplace_back(s);
    o["warnings"] = std::move(w);
    return o;
}

TranscriptionResult TranscriptionResult::fromJson(const json::object& json) {
    TranscriptionResult r;
    r.text = std::string(json.at("text").as_string());
    if (const auto& p = json.at("output_path"); !p.is_null())
        r.outputPath = std::string(p.as_string());
    const std::string_view name = json.at("backend").as_string();
    r.backend = requireBackend(backendFromName(name), name);
    // to_number accepts any JSON number that fits std::int64_t exactly, so 1500.0 reads as 1500
    // while 1500.5 throws.
    if (const auto& d = json.at("audio_duration_ms"); !d.is_null())
        r.audioDurationMs = d.to_number<std::int64_t>();
    r.processingTimeMs = json.at("processing_time_ms").to_number<std::int64_t>();
    for (const auto& w : json.at("warnings").as_array()) r.warnings.emplace_back(w.as_string());
    return r;
}

}  // namespace zephra
