// In-process recognition with the whisper.cpp and Vosk libraries. The audio is converted to PCM
// on the server loop (ffmpeg runs asynchronously); the library calls run on the recognition
// worker thread, and the transcript is written back on the loop.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/errors.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/text.h"
#include "stt/stt_service.h"
#include "tools/tool_output.h"

namespace zephra {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The model's file or folder under base; the unconfined join (for the message) when the name
// would leave base, so that it is reported as not found.
fs::path modelLocation(const fs::path& base, const std::string& relative, bool& confined) {
    auto inside = confineTo(base, relative);
    // The path alone does not tell whether the name stayed inside base, so callers must test
    // confined before they open anything.
    confined = inside.has_value();
    return inside ? *inside : base / relative;
}

// bytes / bytesPerSample / 16000 * 1000, rounded to the nearest integer, halves up.
std::int64_t durationMs(std::size_t bytes, int bytesPerSample) {
    // For example, 48000 bytes of 2-byte samples are 24000 samples, or 1500 ms; 16 bytes are 8
    // samples, 0.5 ms, which rounds up to 1.
    const double ms = static_cast<double>(bytes) / bytesPerSample / 16000.0 * 1000.0;
    return static_cast<std::int64_t>(std::floor(ms + 0.5));
}

std::int64_t elapsedMs(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
        .count();
}

// Only the last extension goes: /in/talk.final.mp4 with the output folder /out gives
// /out/talk.final.txt.
std::string transcriptPath(const std::string& audioPath, const std::string& outputDir) {
    return (fs::path(outputDir) / (fs::path(audioPath).stem().string() + ".txt")).string();
}

// An empty piece adds no space either, so stretches without speech leave no double spaces in the
// transcript.
void appendWithSpace(std::string& transcript, const std::string& piece) {
    if (piece.empty()) return;
    if (!transcript.empty()) transcript += ' ';
    transcript += piece;
}

// What the whisper task hands from the worker thread to the loop. RecognitionWorker::run requires
// it to be default-constructible.
struct Recognised {
    std::string text;
    int segments = 0;
};

}  // namespace

// An exception from parsing becomes an empty piece, which appendWithSpace ignores, so one
// unreadable result costs its own words and not the whole transcription.
std::string SttService::_extractVoskText(std::string_view text) {
    try {
        const auto value = parseJson(text);
        if (!value.is_object()) return {};
        const auto* member = value.get_object().if_contains("text");
        if (!member || !member->is_string()) return {};
        return std::string(trimText(member->get_string()));
    } catch (const std::exception&) {
        return {};
    }
}

// The library, the model file and ffmpeg are checked before the costly conversion starts. The
// model is loaded for this one call and freed with it, so nothing of it is kept between
// transcriptions.
boost::asio::awaitable<TranscriptionResult> SttService::_transcribeWhisperInproc(
    std::string audioPath, std::string modelName, std::string outputDir) {
    if (!whisper_) throw BadState("whisper.cpp shared library not loaded");
    // Taken before the conversion, so the reported time includes the ffmpeg run, any wait behind
    // other tasks on the worker and the loading of the model.
    const auto start = SteadyClock::now();
    bool confined = false;
    const std::string modelPath =
        modelLocation(modelsDir_ / "whisper", "ggml-" + modelName + ".bin", confined).string();
    std::error_code ec;
    // The model name "base" is looked up as whisper/ggml-base.bin under the models directory. An
    // error while looking counts as not found.
    if (!confined || !fs::is_regular_file(modelPath, ec)) {
        throw BadState(fmt::format(
            "Whisper model not found: {}\nDownload it via the Model Manager.", modelPath));
    }
    sttLog("Loading whisper model: " + modelPath);
    const auto ffmpeg = resolver_.findTool("ffmpeg");
    if (!ffmpeg) throw BadState("ffmpeg is required for audio preprocessing but was not found.");
    sttLog("Converting audio to 16kHz mono f32le PCM...");
    // Shared, because the task is stored in a std::function, which must be copyable: copies of the
    // task then share one block of audio. It also keeps the audio alive for a task that is still
    // running when nobody waits any more.
    auto pcm = std::make_shared<std::string>(co_await _convertToF32PCM(*ffmpeg, audioPath));
    // Four bytes make one f32 sample, so 64000 bytes are 16000 samples or one second; an
    // incomplete sample at the end is dropped.
    const std::size_t samples = pcm->size() / 4;
    const std::int64_t duration = durationMs(pcm->size(), 4);
    sttLog(fmt::format("Audio: {}s, {} bytes of f32 PCM", duration / 1000, pcm->size()));
    // The count is passed to the library as an int below, and a larger one would not fit. At 16000
    // samples per second the limit is about 37 hours.
    if (samples > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw BadState("The audio is too long for whisper");
    }

    // The task captures the library pointer and the shared flag, never this: it may outlive the
    // service when the destructor's wait runs out. The destructor then gives up the library
    // without unloading it, so lib stays valid.
    const WhisperLib* lib = whisper_.get();
    auto stopping = stopping_;
    // Named before the wait: GCC 12 destroys temporaries of a co_await expression twice.
    std::function<Recognised()> recognise = [lib, modelPath, pcm, samples, stopping] {
        // The destructor sets the flag before it stops the worker, so a task picked up in between
        // ends here without loading the model.
        if (stopping->load()) throw BadState("The speech service is stopping");
        void* context = lib->initFromFile(modelPath);
        if (!context) throw BadState("Failed to initialize whisper context from " + modelPath);
        // Frees the context on each way out, the throws below included. It is set up after the
        // null check, so free never gets a null context.
        struct ContextGuard {
            const WhisperLib* lib;
            void* context;
            ~ContextGuard() { lib->free(context); }
        } guard{lib, context};
        std::vector<float> buffer(samples);
        // The bytes are copied into real floats because a string's buffer is not meant to be read
        // as float. With no samples both pointers may be unusable, and memcpy does not allow that
        // even for a length of 0.
        if (samples > 0) std::memcpy(buffer.data(), pcm->data(), samples * sizeof(float));
        sttLog(fmt::format("Running whisper inference ({} samples)...", samples));
        // A library with a verified parameter layout stops early once the service is stopping.
        const int status =
            lib->full(context, buffer.data(), static_cast<int>(samples), stopping.get());
        // (Ended before an encoder pass, the library answers 0 with what it had so far.)
        if (stopping->load()) throw BadState("The speech service is stopping");
        // Tested after the flag, so a run that was cut short is reported as a stop and not as a
        // library failure.
        if (status != 0) throw BadState(fmt::format("whisper_full() failed with code {}", status));
        Recognised r;
        r.segments = lib->fullNSegments(context);
        std::string joined;
        // Segments are joined as they come, with no separator added; only the two ends of the
        // whole text are trimmed.
        for (int i = 0; i < r.segments; ++i) joined += lib->segmentText(context, i);
        r.text = std::string(trimText(joined));
        return r;
    };
    // An exception thrown in the task comes out here, on the loop. By then the guard has already
    // freed the context on the worker thread.
    const Recognised out = co_await worker_.run(std::move(recognise));

    const std::string output = transcriptPath(audioPath, outputDir);
    // Reached only after a complete recognition, so a failed or stopped run leaves an earlier
    // transcript as it was.
    writeFileAtomic(output, out.text);
    const std::int64_t took = elapsedMs(start);
    sttLog(fmt::format("Transcription complete ({}s, {} chars, {} segments)", took / 1000,
                       characterCount(out.text), out.segments));
    co_return TranscriptionResult{out.text, output, SttBackend::whisperInproc, duration, took, {}};
}

// Follows the same steps as the whisper engine, with three differences: the model is a folder,
// samples are 2-byte integers, and the audio is fed in chunks with a look at the stop flag before
// each.
boost::asio::awaitable<TranscriptionResult> SttService::_transcribeVosk(std::string audioPath,
                                                                        std::string modelName,
                                                                        std::string outputDir) {
    if (!vosk_) throw BadState("Vosk shared library not loaded");
    const auto start = SteadyClock::now();
    vosk_->setLogLevel(-1);
    bool confined = false;
    const std::string modelDir = modelLocation(modelsDir_ / "vosk", modelName, confined).string();
    std::error_code ec;
    if (!confined || !fs::exists(modelDir, ec)) {
        throw BadState(
            fmt::format("Vosk model not found: {}\nDownload it via the Model Manager.", modelDir));
    }
    sttLog("Loading Vosk model: " + modelDir);
    const auto ffmpeg = resolver_.findTool("ffmpeg");
    if (!ffmpeg) throw BadState("ffmpeg is required for audio preprocessing but was not found.");
    sttLog("Converting audio to 16kHz mono s16le PCM...");
    auto pcm = std::make_shared<std::string>(co_await _convertToS16PCM(*ffmpeg, audioPath));
    const std::int64_t duration = durationMs(pcm->size(), 2);
    sttLog(fmt::format("Audio: {}s, {} bytes of s16 PCM", duration / 1000, pcm->size()));

    const VoskLib* lib = vosk_.get();
    auto stopping = stopping_;
    // The same lifetime rule holds as for whisper: no capture of this, since the task can outlast
    // the service.
    std::function<std::string()> recognise = [lib, modelDir, pcm, stopping] {
        void* model = lib->modelNew(modelDir);
        if (!model) throw BadState("Failed to load Vosk model from " + modelDir);
        void* recognizer = lib->recognizerNew(model);
        if (!recognizer) {
            // The guard does not exist yet at this point, so the model has to be freed by hand.
            lib->modelFree(model);
            throw BadState("Failed to create Vosk recognizer");
        }
        struct Guard {
            const VoskLib* lib;
            void* model;
            void* recognizer;
            ~Guard() {
                // The recognizer was made from the model, so it goes first.
                lib->recognizerFree(recognizer);
                lib->modelFree(model);
            }
        } guard{lib, model, recognizer};
        // 8000 bytes are 4000 samples, a quarter of a second of sound, which bounds how much is
        // decoded between two looks at the flag. An input of 20000 bytes is fed as 8000, 8000 and
        // 4000.
        constexpr std::size_t kChunk = 8000;
        std::vector<std::uint8_t> buffer(kChunk);
        std::string transcript;
        for (std::size_t offset = 0; offset < pcm->size(); offset += kChunk) {
            if (stopping->load()) throw BadState("The speech service is stopping");
            const std::size_t length = std::min(kChunk, pcm->size() - offset);
            std::memcpy(buffer.data(), pcm->data() + offset, length);
            // Passing length keeps the library off the bytes that the previous chunk left behind a
            // short last one. The answer 1 means that an utterance has ended and its text can be
            // fetched; after any other answer nothing is added yet.
            if (lib->acceptWaveform(recognizer, buffer.data(), static_cast<int>(length)) == 1) {
                appendWithSpace(transcript, _extractVoskText(lib->result(recognizer)));
            }
        }
        // Fetches the words still pending after the last finished utterance. For empty audio the
        // loop does not run and this is the only result.
        appendWithSpace(transcript, _extractVoskText(lib->recognizerFinalResult(recognizer)));
        return std::string(trimText(transcript));
    };
    const std::string text = co_await worker_.run(std::move(recognise));

    const std::string output = transcriptPath(audioPath, outputDir);
    writeFileAtomic(output, text);
    const std::int64_t took = elapsedMs(start);
    sttLog(
        fmt::format("Transcription complete ({}s, {} chars)", took / 1000, characterCount(text)));
    co_return TranscriptionResult{text, output, SttBackend::vosk, duration, took, {}};
}

}  // namespace zephra
