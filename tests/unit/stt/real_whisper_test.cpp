// The real whisper.cpp 1.7.5 library and whisper-cli (built by scripts/whisper-build) with the
// for-tests model: the binding loads and recognises its parameter layout, a recognition runs the
// real code path and returns, a set abort flag ends it after the library's current pass, the
// command-line backend drives the real program, and broken inputs end in the service's failures
// instead of a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/fs.h"
#include "core/text.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "support/real_whisper.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class RealWhisperEngine : public SttFixture {
  protected:
    void SetUp() override {
        engine_ = realWhisper();
        if (!engine_) GTEST_SKIP() << kNoRealWhisper;
    }
    std::string out() const { return (temp_.path() / "out").string(); }

    template <class Fn>
    std::string failureOf(Fn run) {
        try {
            runAwaitable(run());
        } catch (const std::exception& e) {
            return failureText(e);
        }
        return "(no failure)";
    }

    std::optional<RealWhisper> engine_;
};

// seconds of a 440 Hz tone at 16 kHz, the form whisper_full takes.
std::vector<float> toneSamples(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
    }
    return samples;
}

}  // namespace

TEST_F(RealWhisperEngine, BindingRecognisesTheRealParameterLayoutAndNotAStandIns) {
    auto real = WhisperLib::load(engine_->library());
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->layoutVerified());
    // The stand-in's defaults are shaped otherwise: only the first three fields are ever set.
    EXPECT_FALSE(WhisperLib::load(FAKE_WHISPER_LIB)->layoutVerified());
}

TEST_F(RealWhisperEngine, SpeechIsRecognisedInProcessWithTheCataloguedModelName) {
    engine_->installLibrary(app_);
    engine_->installModel(app_ / "models", "tiny");
    const auto status = service()._checkWhisperInproc();
    EXPECT_TRUE(status.available) << status.reason;
    EXPECT_EQ(status.reason, "whisper.cpp FFI ready (1 model(s))");
    EXPECT_EQ(status.downloadedModels, std::vector<std::string>{"tiny"});

    const auto speech = makeSpeech(temp_.path() / "kite memo.wav", "The kite lab opens at nine.");
    const auto pcmBytes =
        runAwaitable(service()._convertToF32PCM(*resolver_.findTool("ffmpeg"), speech.string()));
    // Twice on one loaded library: contexts are created and freed per recognition.
    for (int round = 0; round < 2; ++round) {
        const TranscriptionResult r =
            runAwaitable(service().transcribeFile(speech.string(), out(), "tiny"));
        EXPECT_EQ(r.backend, SttBackend::whisperInproc);
        ASSERT_TRUE(r.outputPath);
        EXPECT_EQ(*r.outputPath, (fs::path(out()) / "kite memo.txt").string());
        EXPECT_EQ(readFile(*r.outputPath), r.text);
        EXPECT_EQ(r.audioDurationMs,
                  std::llround(static_cast<double>(pcmBytes.size()) / 4 / 16000 * 1000));
        EXPECT_GT(r.processingTimeMs, 0);
    }
}

TEST_F(RealWhisperEngine, AbortFlagEndsARecognitionAfterTheLibrarysCurrentPass) {
    // The library reads the flag before and after each encoder pass and after each decoder step,
    // so a set flag ends the call within one pass. A flag set before the call measures the one
    // pass it cannot interrupt (language detection) on this machine.
    auto lib = WhisperLib::load(engine_->library());
    void* context = lib->initFromFile(engine_->model().string());
    ASSERT_NE(context, nullptr);
    // Two minutes of audio: four windows of encoder work and their decoding.
    const auto samples = toneSamples(120);
    const int count = static_cast<int>(samples.size());
    std::atomic<bool> abort{true};
    auto start = Clock::now();
    // Set before the call: nothing past the language detection runs and nothing is recognised.
    lib->full(context, samples.data(), count, &abort);
    const auto onePass = Clock::now() - start;
    EXPECT_EQ(lib->fullNSegments(context), 0);

    abort = false;
    std::atomic<bool> returned{false};
    int status = 0;
    std::thread run([&] {
        status = lib->full(context, samples.data(), count, &abort);
        returned = true;
    });
    std::this_thread::sleep_for(onePass + std::chrono::milliseconds(300));
    const bool stillRunning = !returned;
    start = Clock::now();
    abort = true;
    run.join();
    const auto afterFlag = Clock::now() - start;
    lib->free(context);
    ASSERT_TRUE(stillRunning) << "the recognition ended before the flag was set";
    // Ended before an encoder pass the library answers 0, after one a non-zero code; either way
    // it returned within about a pass instead of working through the remaining windows.
    (void)status;
    EXPECT_LT(afterFlag, onePass * 2 + std::chrono::milliseconds(500))
        << "one pass: " << std::chrono::duration_cast<std::chrono::milliseconds>(onePass).count()
        << " ms";
}

TEST_F(RealWhisperEngine, BrokenModelFilesAndAudioFailWithTheServiceMessages) {
    engine_->installLibrary(app_);
    const auto model = engine_->installModel(app_ / "models", "tiny");
    const auto speech = makeSpeech(temp_.path() / "memo.wav", "Testing one two.");
    service()._checkWhisperInproc();
    auto run = [&](const fs::path& audio) {
        return [this, audio] {
            return service()._transcribeWhisperInproc(audio.string(), "tiny", out());
        };
    };
    fs::create_directories(out());
    // (A for-tests model cut short still loads: it holds no tensors to miss.)
    const std::pair<const char*, std::string> corruptModels[] = {
        {"not a model", "GGML? no, just text"},
        {"empty", ""},
    };
    for (const auto& [what, content] : corruptModels) {
        writeFileAtomic(model, content);
        EXPECT_EQ(failureOf(run(speech)),
                  "Bad state: Failed to initialize whisper context from " + model.string())
            << what;
    }
    EXPECT_FALSE(fs::exists(fs::path(out()) / "memo.txt"));

    fs::copy_file(engine_->model(), model, fs::copy_options::overwrite_existing);
    const auto notAudio = temp_.write("garbled.wav", "RIFF....WAVEfmt but nothing after it");
    const std::string text = failureOf(run(notAudio));
    EXPECT_EQ(text.rfind("Bad state: ffmpeg audio conversion failed: ", 0), 0u) << text;
    // The library still works after the failures.
    EXPECT_EQ(runAwaitable(run(speech)()).backend, SttBackend::whisperInproc);
}

TEST_F(RealWhisperEngine, TheRealProgramIsDrivenInItsOwnArgumentForm) {
    // The program as the tool bundler installs it: "whisper" in the tools folder, its libraries
    // beside it.
    const fs::path tools = app_ / "tools";
    engine_->installLibrary(tools);
    fs::copy_file(engine_->cli(), tools / "whisper");
    ::chmod((tools / "whisper").c_str(), 0755);
    const auto model = engine_->installModel(app_ / "models", "tiny");
    const auto speech = makeSpeech(temp_.path() / "voice memo.wav", "Bring the blue kite.");

    // No library in the application folder: the program is the backend.
    EXPECT_EQ(service().selectBestBackend(), SttBackend::whisperCli);
    const TranscriptionResult r =
        runAwaitable(service().transcribeFile(speech.string(), out(), "tiny"));
    EXPECT_EQ(r.backend, SttBackend::whisperCli);
    EXPECT_EQ(r.outputPath, (fs::path(out()) / "voice memo.txt").string());
    EXPECT_EQ(r.text, std::string(trimText(readFile(*r.outputPath))));
    // Only the transcript is left: the 16 kHz copy the program read is gone.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"voice memo.txt"});

    // A broken model: the program's own failure, reported with its exit code.
    writeFileAtomic(model, "not a model");
    const std::string text = failureOf(
        [&] { return service().transcribeFile(speech.string(), out() + "/again", "tiny"); });
    EXPECT_EQ(text.rfind("Bad state: whisper CLI failed (exit code ", 0), 0u) << text;
}
