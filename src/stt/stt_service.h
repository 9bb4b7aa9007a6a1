// SttService: turns an audio or video file into text with the first usable of three backends
// (whisper.cpp in process, Vosk in process, the whisper program), reports which backends are
// usable and why, and keeps the speech model catalogue (list, download, delete). Backends are
// probed anew at every call; loaded libraries are kept for the service's life.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stt/model_catalogue.h"
#include "stt/recognition_worker.h"
#include "stt/stt_types.h"
#include "stt/vosk_lib.h"
#include "stt/whisper_lib.h"
#include "tools/tool_resolver.h"

namespace zephra {

class PlatformFfmpeg;

// The speech engine shipped with the server: libwhisper.so (with its ggml libraries) and
// whisper-cli in <exe>/../lib/zephrahold, which the package installs beside the program.
std::filesystem::path shippedSpeechEngineDir();

// Whether speech can be transcribed now, and when not, why and what to do, in two short sentences
// for people ("No speech model is downloaded yet. Download a speech model in Settings → Speech
// models.").
struct TranscriptionReadiness {
    bool ready = false;
    std::string message;

    // {"ready", "message"} (message "" when ready).
    boost::json::object toJson() const;
};

// Progress of a model download: a fraction from 0.0 to 1.0 and a message.
using ModelProgress = std::function<void(double fraction, const std::string& message)>;

class SttService {
  public:
    // Creates the models directory when missing. The libraries are looked for beside a bundled
    // ffmpeg, in the application directory, then in engineDir (the shipped engine).
    SttService(std::filesystem::path modelsDir, ToolResolver& resolver,
               std::string defaultModel = "base", ModelHosts hosts = {},
               std::filesystem::path engineDir = shippedSpeechEngineDir());
    ~SttService();
    SttService(const SttService&) = delete;
    SttService& operator=(const SttService&) = delete;

    // Attached by server start-up once the tool wrappers exist; may stay absent.
    void setFfmpeg(PlatformFfmpeg* ffmpeg) { ffmpeg_ = ffmpeg; }

    std::vector<BackendStatus> checkBackends();
    std::optional<SttBackend> selectBestBackend();
    TranscriptionReadiness readiness();
    // {"active_backend", "default_model", "models_dir", "backends", "available_models",
    // "transcription": readiness}
    boost::json::object getStatus();
    // The whisper program: the one the resolver finds, else the shipped whisper-cli.
    std::optional<std::string> _whisperProgram() const;

    boost::asio::awaitable<TranscriptionResult> transcribeFile(std::string audioPath,
                                                               std::string outputDir,
                                                               std::string modelName);

    // Model catalogue.
    boost::json::array listModels() const;
    std::vector<std::string> _getDownloadedModels(SttBackend backend) const;
    // The model's absolute local path once present. Unknown names fail with
    // std::invalid_argument "Unknown model: {name}. Available: {names}".
    boost::asio::awaitable<std::string> downloadModel(std::string name,
                                                      ModelProgress progress = {});
    bool deleteModel(const std::string& name);

    BackendStatus _checkWhisperInproc();
    BackendStatus _checkVosk();
    BackendStatus _checkWhisperCli();

    boost::asio::awaitable<TranscriptionResult> _transcribeInternal(std::string audioPath,
                                                                    std::string modelName,
                                                                    std::string outputDir);
    boost::asio::awaitable<std::string> _convertToS16PCM(std::string ffmpegPath, std::string input);
    boost::asio::awaitable<std::string> _convertToF32PCM(std::string ffmpegPath, std::string input);

    // The three engines.
    boost::asio::awaitable<TranscriptionResult> _transcribeWhisperInproc(std::string audioPath,
                                                                         std::string modelName,
                                                                         std::string outputDir);
    boost::asio::awaitable<TranscriptionResult> _transcribeVosk(std::string audioPath,
                                                                std::string modelName,
                                                                std::string outputDir);
    boost::asio::awaitable<TranscriptionResult> _transcribeWhisperCli(std::string audioPath,
                                                                      std::string modelName,
                                                                      std::string outputDir);

    // The trimmed "text" member of a Vosk JSON result; empty for anything else.
    static std::string _extractVoskText(std::string_view json);

    const std::filesystem::path& modelsDir() const { return modelsDir_; }
    const std::string& defaultModel() const { return defaultModel_; }
    const std::vector<ModelInfo>& catalogue() const { return catalogue_; }
    const WhisperLib* whisperLib() const { return whisper_.get(); }
    const VoskLib* voskLib() const { return vosk_.get(); }

  private:
    boost::asio::awaitable<std::string> _convertPcm(std::string ffmpegPath, std::string input,
                                                    bool f32);
    // The whisper program's flavour: true for whisper.cpp's command line.
    boost::asio::awaitable<bool> _isWhisperCppProgram(std::string program);

    std::filesystem::path modelsDir_;
    std::filesystem::path engineDir_;
    ToolResolver& resolver_;
    std::string defaultModel_;
    std::vector<ModelInfo> catalogue_;
    std::unique_ptr<WhisperLib> whisper_;
    std::unique_ptr<VoskLib> vosk_;
    PlatformFfmpeg* ffmpeg_ = nullptr;
    std::map<std::string, bool> programFlavours_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // Declared last: destroyed first, so a recognition in progress ends while the libraries it
    // uses are still loaded.
    RecognitionWorker worker_;
};

// "[stt_service {time}] {message}"
void sttLog(const std::string& message);

}  // namespace zephra
