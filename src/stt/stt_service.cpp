/*
 * Chooses a speech backend and hands a transcription to it. Each request runs three probes in a
 * fixed order and takes the first backend that reports itself available; status and readiness
 * reports come from the same probes. A probe also loads: the first success fills whisper_ or
 * vosk_, and later probes reuse that object. The PCM helpers turn any input into raw samples,
 * through the attached ffmpeg wrapper or else by running ffmpeg directly. At destruction the stop
 * flag, the worker and the libraries have to be dealt with in that order.
 */
#include "stt/stt_service.h"

#include <fmt/format.h>

#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process_runner.h"
#include "tools/platform_ffmpeg.h"
#include "tools/tool_output.h"

namespace zephra {

namespace fs = std::filesystem;
namespace json = boost::json;

void sttLog(const std::string& message) {
    moduleLog("stt_service", message);
}

// For a program at /opt/z/bin/server this gives /opt/z/lib/zephrahold. The ".." is removed from
// the text alone: nothing is looked up on disk, so the directory need not exist.
fs::path shippedSpeechEngineDir() {
    return (executablePath().parent_path() / ".." / "lib" / "zephrahold").lexically_normal();
}

json::object TranscriptionReadiness::toJson() const {
    return json::object{{"ready", ready}, {"message", message}};
}

// modelsDir is made absolute because the probes search its parent: a relative "models" has an
// empty parent, while /data/models gives /data. It also keeps the path valid if the working
// directory changes later.
SttService::SttService(fs::path modelsDir, ToolResolver& resolver, std::string defaultModel,
                       ModelHosts hosts, fs::path engineDir)
    : modelsDir_(fs::absolute(modelsDir)),
      engineDir_(std::move(engineDir)),
      resolver_(resolver),
      defaultModel_(std::move(defaultModel)),
      catalogue_(modelCatalogue(hosts)) {
    // Throws when the directory cannot be created, so the service is then not constructed at all.
    fs::create_directories(modelsDir_);
}

SttService::~SttService() {
    // Vosk checks the flag between chunks and a whisper library with a verified parameter layout
    // through its abort callback, so a recognition in progress ends within a moment. Any other
    // library runs on to its end; after the worker's bounded wait it is left running, and the
    // libraries stay loaded for it.
    stopping_->store(true);
    // The flag has to be set before this call, or a recognition that could end early would use up
    // the whole wait. Calling stop here also keeps the worker's own destructor from waiting a
    // second time.
    if (!worker_.stop(RecognitionWorker::kStopWait)) {
        sttLog("A recognition was still running at shutdown; it is left to end with the process");
        // release() gives up ownership without deleting, so the destruction of the members that
        // follows leaves alone the objects the detached thread is still using.
        [[maybe_unused]] WhisperLib* keptWhisper = whisper_.release();
        [[maybe_unused]] VoskLib* keptVosk = vosk_.release();
    }
}

// Available takes both a loaded library and at least one downloaded model. The models are listed
// anew on each call, and a failed library search is repeated on the next one, so either can be
// added while the server runs.
BackendStatus SttService::_checkWhisperInproc() {
    BackendStatus status{SttBackend::whisperInproc, false, "",
                         _getDownloadedModels(SttBackend::whisperInproc)};
    if (!whisper_) {
        const auto ffmpeg = resolver_.findTool("ffmpeg");
        // With ffmpeg at /opt/app/bin/ffmpeg the first directory searched is
        // /opt/app/bin/../tools, that is /opt/app/tools. Without ffmpeg the models directory is
        // the anchor: /data/models leads to /data/../tools.
        const fs::path anchor = ffmpeg ? fs::path(*ffmpeg) : modelsDir_;
        whisper_ = WhisperLib::tryLoad(anchor.parent_path() / ".." / "tools");
        if (!whisper_) whisper_ = WhisperLib::tryLoad(modelsDir_.parent_path());
        if (!whisper_ && !engineDir_.empty()) whisper_ = WhisperLib::tryLoad(engineDir_);
    }
    if (!whisper_) {
        status.reason =
            "whisper.cpp shared library not found (need libwhisper.dylib / libwhisper.so / "
            "whisper.dll)";
    } else if (!status.downloadedModels.empty()) {
        status.available = true;
        status.reason =
            fmt::format("whisper.cpp FFI ready ({} model(s))", status.downloadedModels.size());
    } else {
        status.reason =
            "Library loaded but no GGML models downloaded — download one via Model Manager";
    }
    return status;
}

// Same rule as for whisper, but the library is sought from the parent of the models directory
// alone; engineDir_ plays no part.
BackendStatus SttService::_checkVosk() {
    BackendStatus status{SttBackend::vosk, false, "", _getDownloadedModels(SttBackend::vosk)};
    if (!vosk_) vosk_ = VoskLib::tryLoad(modelsDir_.parent_path());
    if (!vosk_) {
        status.reason =
            "Vosk shared library not found (need libvosk.dylib / libvosk.so / vosk.dll)";
    } else if (!status.downloadedModels.empty()) {
        status.available = true;
        status.reason = fmt::format("Vosk FFI ready ({} model(s))", status.downloadedModels.size());
    } else {
        status.reason =
            "Library loaded but no Vosk models downloaded — download one via Model Manager";
    }
    return status;
}

std::optional<std::string> SttService::_whisperProgram() const {
    if (auto found = resolver_.findTool("whisper")) return found;
    // An empty engineDir_ has to stop here: joined with the file name it would give a bare
    // "whisper-cli", looked up in the current directory.
    if (engineDir_.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path shipped = engineDir_ / "whisper-cli";
    // With the error code, a path that cannot be examined counts as absent instead of throwing out
    // of a probe.
    if (fs::is_regular_file(shipped, ec)) return shipped.string();
    return std::nullopt;
}

BackendStatus SttService::_checkWhisperCli() {
    const ToolInfo info = resolver_.checkTool("whisper");
    // A program found by the resolver is reported without asking for a model, as its flavour is
    // not known at this point; _isWhisperCppProgram settles that when a transcription starts.
    if (info.available && info.path) {
        return {SttBackend::whisperCli,
                true,
                fmt::format("Found at {} ({})", *info.path, info.source),
                {}};
    }
    // The GGML files are the ones the in-process backend uses, hence the list is asked for under
    // whisperInproc.
    if (const auto shipped = _whisperProgram()) {
        // whisper.cpp's program reads a GGML model file; without one it cannot run.
        const auto models = _getDownloadedModels(SttBackend::whisperInproc);
        if (models.empty()) {
            return {SttBackend::whisperCli,
                    false,
                    fmt::format("Found at {} (shipped); no GGML model downloaded", *shipped),
                    {}};
        }
        return {SttBackend::whisperCli, true, fmt::format("Found at {} (shipped)", *shipped), {}};
    }
    return {SttBackend::whisperCli, false, "whisper CLI not found in PATH or bundled tools", {}};
}

TranscriptionReadiness SttService::readiness() {
    // This must come before the test below: the probes it runs are what fill whisper_ and vosk_.
    // On a fresh service both would still be null, and an installed library without a model would
    // be reported as a missing engine.
    if (selectBestBackend()) return {true, ""};
    // An engine without a model: the usual state right after installing.
    if (whisper_ || vosk_ || _whisperProgram()) {
        return {false,
                "No speech model is downloaded yet. Download a speech model in Settings → Speech "
                "models."};
    }
    return {false,
            "The speech engine is not installed. Install the server package with its speech engine "
            "(libwhisper.so), then download a speech model in Settings → Speech models."};
}

std::vector<BackendStatus> SttService::checkBackends() {
    // The order of this list is the order of preference, since firstAvailable takes the first
    // usable entry.
    return {_checkWhisperInproc(), _checkVosk(), _checkWhisperCli()};
}

namespace {

// The first available backend of a check, in preference order.
std::optional<SttBackend> firstAvailable(const std::vector<BackendStatus>& checked) {
    // With whisper unavailable and both Vosk and the program available, the answer is Vosk.
    for (const auto& status : checked) {
        if (status.available) return status.backend;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SttBackend> SttService::selectBestBackend() {
    return firstAvailable(checkBackends());
}

json::object SttService::getStatus() {
    // One probe answers both the list and the active backend.
    const auto checked = checkBackends();
    json::array backends;
    for (const auto& s : checked) backends.emplace_back(s.toJson());
    const auto best = firstAvailable(checked);
    json::object o;
    o["active_backend"] = best ? backendId(*best) : "none";
    o["default_model"] = defaultModel_;
    o["models_dir"] = modelsDir_.string();
    o["backends"] = std::move(backends);
    o["available_models"] = listModels();
    // readiness() probes again, so it is called only when no backend was found and its message is
    // needed.
    o["transcription"] = (best ? TranscriptionReadiness{true, ""} : readiness()).toJson();
    return o;
}

boost::asio::awaitable<TranscriptionResult> SttService::transcribeFile(std::string audioPath,
                                                                       std::string outputDir,
                                                                       std::string modelName) {
    std::error_code ec;
    // A path that cannot be examined is treated like a missing file.
    if (!fs::exists(audioPath, ec)) {
        throw FileError("PathNotFoundException", "Audio file not found", audioPath);
    }
    fs::create_directories(outputDir);
    // The last two arguments change places here: model name first, then output directory. All
    // three are strings, so the compiler would not notice a mix-up.
    co_return co_await _transcribeInternal(audioPath, modelName, outputDir);
}

boost::asio::awaitable<TranscriptionResult> SttService::_transcribeInternal(std::string audioPath,
                                                                            std::string modelName,
                                                                            std::string outputDir) {
    // The choice does not look at modelName: a backend with some other model downloaded can still
    // be picked. An error from the chosen engine goes to the caller; the next backend is not
    // tried.
    const auto backend = selectBestBackend();
    if (!backend) {
        throw BadState(
            "No STT backend available. Options:\n"
            "  1. Install whisper CLI: pip install openai-whisper\n"
            "  2. Download a whisper.cpp model via SttService.downloadModel()\n"
            "  3. Download a Vosk model via SttService.downloadModel()\n");
    }
    sttLog(fmt::format("Transcribing with backend={}: {}", backendId(*backend), audioPath));
    switch (*backend) {
        case SttBackend::whisperInproc:
            co_return co_await _transcribeWhisperInproc(audioPath, modelName, outputDir);
        case SttBackend::vosk:
            co_return co_await _transcribeVosk(audioPath, modelName, outputDir);
        case SttBackend::whisperCli:
            // Leaves the switch for the co_return below it, so that no path reaches the end of the
            // coroutine without a result.
            break;
    }
    co_return co_await _transcribeWhisperCli(audioPath, modelName, outputDir);
}

// A plain function, not a coroutine: it passes on the awaitable of _convertPcm, which holds its
// own copies of both strings after this call has returned.
boost::asio::awaitable<std::string> SttService::_convertToS16PCM(std::string ffmpegPath,
                                                                 std::string input) {
    return _convertPcm(ffmpegPath, input, false);
}

boost::asio::awaitable<std::string> SttService::_convertToF32PCM(std::string ffmpegPath,
                                                                 std::string input) {
    return _convertPcm(ffmpegPath, input, true);
}

boost::asio::awaitable<std::string> SttService::_convertPcm(std::string ffmpegPath,
                                                            std::string input, bool f32) {
    // With a usable wrapper attached, ffmpegPath is ignored.
    if (ffmpeg_ && ffmpeg_->isAvailable()) {
        if (f32) co_return co_await ffmpeg_->convertToF32PCM(input);
        co_return co_await ffmpeg_->convertToS16PCM(input);
    }
    // The samples come back as raw bytes in the string r.out: four per sample for f32le, two for
    // s16le, so 8000 samples make 32000 or 16000 bytes.
    ProcessResult r = co_await runProcess(
        ffmpegPath,
        PlatformFfmpeg::pcmArgs(input, f32 ? "f32le" : "s16le", f32 ? "pcm_f32le" : "pcm_s16le"));
    if (r.exitCode != 0) {
        throw BadState("ffmpeg audio conversion failed: " + firstCharacters(r.err, 300));
    }
    // r.out is a member, not a whole local variable, so without the move all the audio would be
    // copied.
    co_return std::move(r.out);
}

}  // namespace zephra
