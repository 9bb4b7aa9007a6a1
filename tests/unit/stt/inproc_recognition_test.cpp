// In-process recognition through the stand-in libraries: what reaches the C functions (the
// parameter block, samples, chunks), how the results are joined and written, the failure paths
// and their freeing, and the server loop running on while a library works.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "core/errors.h"
#include "core/fs.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "tools/platform_ffmpeg.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

class InprocRecognition : public SttFixture {
  protected:
    std::string out() const { return (temp_.path() / "out").string(); }

    // Runs an engine directly and returns the failure's text form.
    template <class Fn>
    std::string failureOf(Fn run) {
        // The engine is called inside the try, so a throw while creating the awaitable is caught
        // just like one raised while it runs.
        try {
            runAwaitable(run());
        } catch (const std::exception& e) {
            return failureText(e);
        }
        // A run that succeeds yields this text, which makes the comparison with an expected
        // message fail visibly.
        return "(no failure)";
    }
};

}  // namespace

TEST_F(InprocRecognition, WhisperGetsDefaultsWithTheThreeValuesAndAllSamples) {
    installWhisperLib();
    const auto model = addWhisperModel("base");
    // The bars separate the segments. They are joined as they stand, without added spaces, and the
    // ends are trimmed: " Hello," and " world." become "Hello, world.".
    ScopedEnv segments("FAKE_WHISPER_SEGMENTS", " Hello,| world.||");
    // 1.5 s at 16 kHz gives the 24000 samples expected in the log and the 1500 ms expected in the
    // result.
    const auto audio = makeTone(temp_.path() / "memo.wav", 1.5);

    const TranscriptionResult r =
        runAwaitable(service().transcribeFile(audio.string(), out(), "base"));
    EXPECT_EQ(r.text, "Hello, world.");
    EXPECT_EQ(r.backend, SttBackend::whisperInproc);
    EXPECT_EQ(r.outputPath, (fs::path(out()) / "memo.txt").string());
    EXPECT_EQ(readFile(*r.outputPath), "Hello, world.");
    EXPECT_EQ(r.audioDurationMs, 1500);
    EXPECT_TRUE(r.warnings.empty());

    // The expected thread count is worked out from this machine's processors, so the comparison of
    // the log holds on any machine.
    const int threads = WhisperLib::threadCount(std::thread::hardware_concurrency());
    // The defaults are read once when the library is bound (to check their layout), then for
    // the call.
    EXPECT_EQ(readLines(whisperLogFile()),
              (std::vector<std::string>{
                  "default_params 0",
                  "init " + model.string(),
                  "default_params 0",
                  "full strategy=0 threads=" + std::to_string(threads) +
                      " max_text_ctx=16384 defaults=kept samples=24000 energy=sound",
                  "free",
              }));
}

TEST_F(InprocRecognition, ThreadCountIsHalfTheProcessorsWithinOneToEight) {
    // Half is rounded down and then clamped: 3 gives 1, 9 gives 4, 17 is capped at 8. Zero is
    // included because hardware_concurrency may return 0 when the count is unknown.
    const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1},  {2, 1},  {3, 1}, {4, 2},
                                              {9, 4}, {16, 8}, {17, 8}, {32, 8}};
    for (auto [processors, threads] : cases) {
        EXPECT_EQ(WhisperLib::threadCount(processors), threads) << processors;
    }
}

TEST_F(InprocRecognition, EmptyRecognitionWritesAnEmptyTranscript) {
    installWhisperLib();
    addWhisperModel("tiny");
    const auto audio = makeTone(temp_.path() / "quiet.wav", 0.5);
    const auto r = runAwaitable(service().transcribeFile(audio.string(), out(), "tiny"));
    EXPECT_EQ(r.text, "");
    // Silence is a result and not a failure, so the transcript file must exist even though nothing
    // was recognised.
    EXPECT_EQ(readFile(fs::path(out()) / "quiet.txt"), "");
}

TEST_F(InprocRecognition, WhisperFailuresReleaseTheContext) {
    installWhisperLib();
    const auto model = addWhisperModel("base");
    const auto audio = makeTone(temp_.path() / "a.wav", 0.5);
    service()._checkWhisperInproc();  // loads the library
    auto run = [&](std::string name) {
        // The inner lambda copies name and audio, because the parameter of run is gone by the time
        // failureOf calls it.
        return [this, audio, name] {
            return service()._transcribeWhisperInproc(audio.string(), name, out());
        };
    };

    {
        ScopedEnv rc("FAKE_WHISPER_FULL_RC", "3");
        EXPECT_EQ(failureOf(run("base")), "Bad state: whisper_full() failed with code 3");
        // The context was created before the recognition failed, so free must still be the last
        // call.
        EXPECT_EQ(readLines(whisperLogFile()).back(), "free");
    }
    // The log is appended to across runs; removing it lets the next check compare the complete
    // content.
    fs::remove(whisperLogFile());
    {
        ScopedEnv fail("FAKE_WHISPER_INIT_FAIL", "1");
        EXPECT_EQ(failureOf(run("base")),
                  "Bad state: Failed to initialize whisper context from " + model.string());
        // When init gives no context there is nothing to run or to release, so init stays the only
        // entry.
        EXPECT_EQ(readLines(whisperLogFile()), std::vector<std::string>{"init " + model.string()});
    }
    EXPECT_EQ(failureOf(run("large")),
              "Bad state: Whisper model not found: " +
                  (app_ / "models" / "whisper" / "ggml-large.bin").string() +
                  "\nDownload it via the Model Manager.");
    // A model name cannot reach outside the models folder.
    temp_.write("app/evil.bin", "GGML");
    EXPECT_NE(failureOf(run("../../evil")).find("Whisper model not found"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(out()) / "a.txt"));
}

TEST_F(InprocRecognition, EnginesWithoutTheirLibraryFail) {
    const auto audio = makeTone(temp_.path() / "a.wav", 0.2);
    // No model is installed either, yet the message speaks of the library: that is checked before
    // the model is looked up.
    EXPECT_EQ(failureOf([&] {
                  return service()._transcribeWhisperInproc(audio.string(), "base", out());
              }),
              "Bad state: whisper.cpp shared library not loaded");
    EXPECT_EQ(failureOf([&] { return service()._transcribeVosk(audio.string(), "m", out()); }),
              "Bad state: Vosk shared library not loaded");
}

TEST_F(InprocRecognition, VoskIsFedEightThousandBytePiecesAndJoinsUtterances) {
    installVoskLib();
    const auto model = addVoskModel("vosk-model-small-en-us-0.15");
    ScopedEnv every("FAKE_VOSK_EVERY", "2");
    // The bar separates two finished utterances. The first is trimmed, the empty second adds
    // neither text nor a space, and the final result follows, giving "first words last".
    ScopedEnv results("FAKE_VOSK_RESULTS", R"({"text" : " first words "}|{"text" : ""})");
    ScopedEnv final("FAKE_VOSK_FINAL", R"({"text" : "last"})");
    // 1.1 s of 16 kHz 16-bit audio: 35200 bytes.
    const auto audio = makeTone(temp_.path() / "speech.wav", 1.1);

    const TranscriptionResult r = runAwaitable(
        service().transcribeFile(audio.string(), out(), "vosk-model-small-en-us-0.15"));
    EXPECT_EQ(r.backend, SttBackend::vosk);
    EXPECT_EQ(r.text, "first words last");
    EXPECT_EQ(readFile(fs::path(out()) / "speech.txt"), "first words last");
    EXPECT_EQ(r.audioDurationMs, 1100);
    // 35200 bytes make four pieces of 8000 and a last one of 3200, which is passed at its real
    // length without padding. The recognizer is freed before the model it was made from.
    EXPECT_EQ(readLines(voskLogFile()), (std::vector<std::string>{
                                            "log_level -1",
                                            "model_new " + model.string(),
                                            "recognizer_new 16000.0",
                                            "accept 8000",
                                            "accept 8000",
                                            "accept 8000",
                                            "accept 8000",
                                            "accept 3200",
                                            "recognizer_free",
                                            "model_free",
                                        }));
}

TEST_F(InprocRecognition, VoskFailuresFreeWhatWasCreated) {
    installVoskLib();
    const auto model = addVoskModel("m");
    const auto audio = makeTone(temp_.path() / "a.wav", 0.3);
    // Binds the library; without it the calls below would stop at the message that it is not
    // loaded.
    service()._checkVosk();
    auto run = [&] { return service()._transcribeVosk(audio.string(), "m", out()); };
    {
        ScopedEnv fail("FAKE_VOSK_MODEL_FAIL", "1");
        EXPECT_EQ(failureOf(run), "Bad state: Failed to load Vosk model from " + model.string());
        // The model was not created, so no free may follow the attempt.
        EXPECT_EQ(readLines(voskLogFile()).back(), "model_new " + model.string());
    }
    fs::remove(voskLogFile());
    {
        ScopedEnv fail("FAKE_VOSK_RECOGNIZER_FAIL", "1");
        EXPECT_EQ(failureOf(run), "Bad state: Failed to create Vosk recognizer");
        // The model did load here and must be freed even though no recognizer came to exist.
        EXPECT_EQ(readLines(voskLogFile()).back(), "model_free");
    }
    EXPECT_EQ(failureOf([&] { return service()._transcribeVosk(audio.string(), "other", out()); }),
              "Bad state: Vosk model not found: " + (app_ / "models" / "vosk" / "other").string() +
                  "\nDownload it via the Model Manager.");
}

TEST_F(InprocRecognition, VoskResultText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"text" : "  hello there "})", "hello there"},
        {R"({"text" : ""})", ""},
        {R"({"partial" : "x"})", ""},
        {R"({"text" : 5})", ""},
        {R"(["text"])", ""},
        {"not json", ""},
        {"", ""},
    };
    // Anything but an object with a string under text counts as no text, and malformed JSON does
    // not throw, so one odd reply cannot end a transcription.
    for (auto [json, text] : cases) EXPECT_EQ(SttService::_extractVoskText(json), text) << json;
}

TEST_F(InprocRecognition, ServerLoopKeepsRunningWhileTheLibraryWorks) {
    installWhisperLib();
    addWhisperModel("base");
    // Long enough for about forty ticks of 20 ms; the check at the end asks for 20, which leaves
    // room for a busy machine.
    ScopedEnv slow("FAKE_WHISPER_SLEEP_MS", "800");
    ScopedEnv segments("FAKE_WHISPER_SEGMENTS", "done");
    const auto audio = makeTone(temp_.path() / "a.wav", 0.3);

    boost::asio::io_context io;
    int ticks = 0;
    bool finished = false;
    // The captures live in the lambda object and not in the coroutine's frame, so ticker and
    // transcribe are named locals that outlast io.run().
    auto ticker = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(io);
        // A plain bool is enough, as both coroutines run on the one thread that calls io.run().
        while (!finished) {
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
            ++ticks;
        }
    };
    auto transcribe = [&]() -> boost::asio::awaitable<TranscriptionResult> {
        auto r = co_await service().transcribeFile(audio.string(), out(), "base");
        // Ends the ticker after its current wait; until then its timer gives the loop work and
        // run() does not return.
        finished = true;
        co_return r;
    };
    boost::asio::co_spawn(io, ticker(), boost::asio::detached);
    auto result = boost::asio::co_spawn(io, transcribe(), boost::asio::use_future);
    io.run();
    // run() has returned, so the future is ready and get() does not block; an exception from the
    // transcription would surface here.
    EXPECT_EQ(result.get().text, "done");
    EXPECT_GE(ticks, 20) << "timers on the loop must keep firing during recognition";
}

TEST_F(InprocRecognition, PcmConversionThroughTheWrapperOrDirectly) {
    const auto audio = makeTone(temp_.path() / "a.wav", 1.0);
    const std::string ffmpeg = *resolver_.findTool("ffmpeg");
    // One second is 16000 samples: 32000 bytes at two bytes each here, and 64000 as four-byte
    // floats below.
    EXPECT_EQ(runAwaitable(service()._convertToS16PCM(ffmpeg, audio.string())).size(), 32000u);
    PlatformFfmpeg wrapper(resolver_);
    service().setFfmpeg(&wrapper);
    // The wrapper's resolver is used; the path given is not needed then.
    EXPECT_EQ(runAwaitable(service()._convertToF32PCM("/nonexistent", audio.string())).size(),
              64000u);

    // Goes back to running the given ffmpeg path, and also detaches the local wrapper before it is
    // destroyed.
    service().setFfmpeg(nullptr);
    const auto notAudio = temp_.write("n.wav", "this is not audio");
    const std::string text =
        failureOf([&] { return service()._convertToS16PCM(ffmpeg, notAudio.string()); });
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Bad state: ffmpeg audio conversion failed: ", 0), 0u) << text;
    // The text after the prefix is cut to at most 300 characters, so a long ffmpeg report does not
    // flood the message.
    EXPECT_LE(text.size(), std::string("Bad state: ffmpeg audio conversion failed: ").size() + 300);
}
