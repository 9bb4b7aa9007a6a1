// The ffmpeg and whisper wrappers: real ffmpeg on generated media, a recording stand-in for the
// exact argument lists and failure messages, and the whisper wrapper without a speech service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>

#include "core/errors.h"
#include "core/fs.h"
#include "stt/platform_whisper.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/platform_ffmpeg.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Runs the awaitable to its end and turns a std::exception into the text failureText gives, so a
// test can compare a whole message at once. A run that succeeds gives "(no failure)", which
// matches no expected message, so a missing failure breaks the comparison.
template <class T>
std::string failureOf(boost::asio::awaitable<T> aw) {
    try {
        runAwaitable(std::move(aw));
    } catch (const std::exception& e) {
        return failureText(e);
    }
    return "(no failure)";
}

class Ffmpeg : public ::testing::Test {
  protected:
    Ffmpeg() : resolver_(temp_.path() / "app", temp_.path() / "bundle-tools"), ffmpeg_(resolver_) {}

    // A stand-in ffmpeg in the application's tools: records its arguments one per line, prints
    // stderr and exits with code.
    // With writeJpeg, it also writes a few bytes to every argument ending in ".jpg", as ffmpeg
    // does when it finds a frame.
    void installRecordingFfmpeg(const std::string& stderrText, int code, bool writeJpeg = false) {
        // The script loops over its arguments and writes the three bytes "jpg" to each one ending
        // in ".jpg"; without writeJpeg this step is left out, which plays an ffmpeg that ends
        // without a file.
        const std::string jpeg =
            writeJpeg ? "for a in \"$@\"; do case \"$a\" in *.jpg) printf 'jpg' > \"$a\";; esac; "
                        "done\n"
                      : "";
        // The redirect covers the whole loop and truncates the file, so args.txt holds the last
        // run only. stderrText sits inside single quotes in the script and therefore must not
        // contain one; percent signs print as they stand because the text is an argument of '%s',
        // not the format.
        const auto script = temp_.write(
            "app/tools/ffmpeg", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                    argsFile().string() + "'\n" + jpeg + "printf '%s' '" +
                                    stderrText + "' >&2\nexit " + std::to_string(code) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    fs::path argsFile() const { return temp_.path() / "args.txt"; }

    // The order of these members matters: resolver_ is built from the path of temp_, and ffmpeg_
    // from resolver_.
    TempDir temp_;
    ToolResolver resolver_;
    PlatformFfmpeg ffmpeg_;
};

}  // namespace

TEST_F(Ffmpeg, ExtractsAudioAndThumbnailFromARealVideo) {
    // The name has two dots to show that only the last extension is replaced: clip.one.mp4 becomes
    // clip.one.mp3, not clip.mp3.
    const auto video = makeTestVideo(temp_.path() / "clip.one.mp4", 4);
    const auto out = temp_.path() / "media";
    fs::create_directories(out);

    const std::string mp3 = runAwaitable(ffmpeg_.extractAudio(video.string(), out.string()));
    EXPECT_EQ(mp3, (out / "clip.one.mp3").string());
    const std::string audio = readFile(mp3);
    ASSERT_GT(audio.size(), 1000u);
    // An MP3 starts with an ID3 tag or directly with a frame, whose first byte is 0xFF. The cast
    // is needed because a signed char would hold that byte as -1.
    EXPECT_TRUE(audio.rfind("ID3", 0) == 0 || static_cast<unsigned char>(audio[0]) == 0xFF);

    const std::string jpg = runAwaitable(ffmpeg_.generateThumbnail(video.string(), out.string()));
    EXPECT_EQ(jpg, (out / "clip.one.jpg").string());
    EXPECT_EQ(readFile(jpg).substr(0, 2), "\xFF\xD8");
    // The filter scale=320:-1 fixes the width and keeps the proportions, so a 16:9 picture gives
    // 320 by 180.
    EXPECT_EQ(videoSize(jpg), std::make_pair(320, 180));
}

TEST_F(Ffmpeg, ConvertsToSixteenKilohertzMonoPcm) {
    const auto tone = makeTone(temp_.path() / "tone.wav", 2.0);
    const std::string s16 = runAwaitable(ffmpeg_.convertToS16PCM(tone.string()));
    // 2 seconds x 16000 samples x 1 channel x 2 bytes = 64000; the float form below has 4 bytes a
    // sample, hence 128000.
    EXPECT_EQ(s16.size(), 64000u);
    const std::string f32 = runAwaitable(ffmpeg_.convertToF32PCM(tone.string()));
    // Stops the test on a wrong size, because the loop below copies four bytes at each step and
    // relies on a whole number of samples.
    ASSERT_EQ(f32.size(), 128000u);
    float peak = 0;
    for (size_t i = 0; i < f32.size(); i += 4) {
        float v;
        std::memcpy(&v, f32.data() + i, 4);
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 0.05f) << "real samples, not silence";
    EXPECT_LE(peak, 1.0f);

    // Speech works the same way.
    const auto speech = makeSpeech(temp_.path() / "speech.wav", "Remember to water the plants");
    // 16000 bytes are half a second at 2 bytes a sample, a lower bound that does not depend on the
    // exact length of the speech.
    EXPECT_GT(runAwaitable(ffmpeg_.convertToS16PCM(speech.string())).size(), 16000u);
}

TEST_F(Ffmpeg, RealFailuresCarryTheMessages) {
    const std::string missing = (temp_.path() / "missing.mp4").string();
    const std::string extract = failureOf(ffmpeg_.extractAudio(missing, temp_.path().string()));
    // rfind with position 0 is a prefix test. The exit code is left open because the real ffmpeg
    // chooses it.
    EXPECT_EQ(extract.rfind("Bad state: ffmpeg extract_audio failed (rc=", 0), 0u) << extract;
    // ffmpeg's standard error, cut after its first 500 characters (its banner comes first).
    const std::string quoted = extract.substr(extract.find("): ") + 3);
    EXPECT_EQ(quoted.rfind("ffmpeg version", 0), 0u) << quoted;
    // size() counts bytes, which equals the 500 characters as long as the quoted banner is plain
    // ASCII.
    EXPECT_EQ(quoted.size(), 500u);

    const std::string thumb = failureOf(ffmpeg_.generateThumbnail(missing, temp_.path().string()));
    // regex_match must cover the whole text, so this also proves that the thumbnail message quotes
    // no standard error.
    EXPECT_TRUE(
        std::regex_match(thumb, std::regex(R"(Bad state: ffmpeg thumbnail failed \(rc=\d+\))")))
        << thumb;
    const std::string pcm = failureOf(ffmpeg_.convertToS16PCM(missing));
    EXPECT_EQ(pcm.rfind("Bad state: ffmpeg PCM conversion failed: ", 0), 0u) << pcm;
}

TEST_F(Ffmpeg, ArgumentListsAreExact) {
    installRecordingFfmpeg("", 0, true);
    const std::string in = "/in/My Video.final.mkv";
    // The thumbnail must really be written (a run that leaves no file is a failure).
    const std::string thumbDir = (temp_.path() / "out").string();
    fs::create_directories(thumbDir);
    struct Case {
        // A function rather than an awaitable, so that each job is created in the loop just before
        // it runs.
        std::function<boost::asio::awaitable<std::string>()> run;
        std::vector<std::string> args;
        std::string result;
    };
    const Case cases[] = {
        {[&] { return ffmpeg_.extractAudio(in, "/out"); },
         {"-i", in, "-vn", "-acodec", "libmp3lame", "-q:a", "2", "/out/My Video.final.mp3", "-y"},
         "/out/My Video.final.mp3"},
        {[&] { return ffmpeg_.generateThumbnail(in, thumbDir); },
         {"-i", in, "-ss", "00:00:03", "-vframes", "1", "-vf", "scale=320:-1",
          thumbDir + "/My Video.final.jpg", "-y"},
         thumbDir + "/My Video.final.jpg"},
        {[&] { return ffmpeg_.convertToS16PCM(in); },
         {"-i", in, "-ar", "16000", "-ac", "1", "-f", "s16le", "-acodec", "pcm_s16le", "pipe:1"},
         ""},
        {[&] { return ffmpeg_.convertToF32PCM(in); },
         {"-i", in, "-ar", "16000", "-ac", "1", "-f", "f32le", "-acodec", "pcm_f32le", "pipe:1"},
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runAwaitable(c.run()), c.result);
        // Must be read before the next case runs, which overwrites the recorded arguments.
        EXPECT_EQ(readLines(argsFile()), c.args);
    }
}

TEST_F(Ffmpeg, ThumbnailOfAClipShorterThanTheSeekTime) {
    // Real ffmpeg: a 1-second clip has no frame at 3 s; the middle is taken instead.
    const auto video = makeTestVideo(temp_.path() / "short.mp4", 1);
    const auto out = temp_.path() / "thumbs";
    fs::create_directories(out);
    const std::string jpg = runAwaitable(ffmpeg_.generateThumbnail(video.string(), out.string()));
    EXPECT_EQ(jpg, (out / "short.jpg").string());
    EXPECT_EQ(readFile(jpg).substr(0, 2), "\xFF\xD8");

    // A stand-in that ends with 0 and writes nothing: the second try seeks to the middle of the
    // reported length, and a job that still has no file fails instead of naming a missing one.
    installRecordingFfmpeg("  Duration: 00:00:01.50, start: 0.000000, bitrate: 20 kb/s", 0);
    EXPECT_EQ(failureOf(ffmpeg_.generateThumbnail("/in/a.mp4", out.string())),
              "Bad state: ffmpeg wrote no thumbnail for /in/a.mp4");
    // These are the arguments of the second try, as the first run's record has been overwritten:
    // half of 1.50 s is 0.750.
    EXPECT_EQ(readLines(argsFile()),
              (std::vector<std::string>{"-i", "/in/a.mp4", "-ss", "0.750", "-vframes", "1", "-vf",
                                        "scale=320:-1", (out / "a.jpg").string(), "-y"}));
    // An old thumbnail left in place does not count as written.
    temp_.write("thumbs/a.jpg", "old");
    EXPECT_EQ(failureOf(ffmpeg_.generateThumbnail("/in/a.mp4", out.string())),
              "Bad state: ffmpeg wrote no thumbnail for /in/a.mp4");
}

TEST(FfmpegLog, DurationLine) {
    // Hours, minutes and seconds are added up: 1 x 3600 + 2 x 60 + 3.25 = 3723.25. An unknown or
    // absent length gives nullopt rather than 0.
    const struct {
        std::string log;
        std::optional<double> seconds;
    } cases[] = {
        {"Input #0\n  Duration: 00:00:01.50, start: 0.0", 1.5},
        {"  Duration: 01:02:03.25, start", 3723.25},
        {"  Duration: N/A, bitrate: N/A", std::nullopt},
        {"no such line", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformFfmpeg::durationFromLog(c.log), c.seconds) << c.log;
}

TEST_F(Ffmpeg, FailureMessagesQuoteTheStartOfStandardError) {
    // 600 two-byte characters: the quote stops after 500 (extract) or 300 (PCM) characters.
    std::string err;
    // With two bytes to each "é", a cut counted in bytes would keep only 250 of the 500 characters
    // expected.
    for (int i = 0; i < 600; ++i) err += "é";
    installRecordingFfmpeg(err, 7);
    std::string cut500, cut300;
    for (int i = 0; i < 500; ++i) cut500 += "é";
    for (int i = 0; i < 300; ++i) cut300 += "é";
    EXPECT_EQ(failureOf(ffmpeg_.extractAudio("/a.mp4", "/o")),
              "Bad state: ffmpeg extract_audio failed (rc=7): " + cut500);
    EXPECT_EQ(failureOf(ffmpeg_.generateThumbnail("/a.mp4", "/o")),
              "Bad state: ffmpeg thumbnail failed (rc=7)");
    EXPECT_EQ(failureOf(ffmpeg_.convertToF32PCM("/a.mp4")),
              "Bad state: ffmpeg PCM conversion failed: " + cut300);

    installRecordingFfmpeg("", 1);
    // With nothing on standard error the message still ends in a colon and a space.
    EXPECT_EQ(failureOf(ffmpeg_.extractAudio("/a.mp4", "/o")),
              "Bad state: ffmpeg extract_audio failed (rc=1): ");
}

TEST_F(Ffmpeg, MissingFfmpegIsReported) {
    const auto emptyBin = temp_.path() / "empty-bin";
    fs::create_directories(emptyBin);
    ScopedEnv path("PATH", emptyBin.string());
    ScopedEnv home("HOME", (temp_.path() / "home").string());
    // These fixed paths depend on neither PATH nor HOME, so the changed environment cannot hide
    // them.
    if (fs::exists("/usr/local/bin/ffmpeg") || fs::exists("/opt/homebrew/bin/ffmpeg")) {
        GTEST_SKIP() << "an ffmpeg in a fixed fallback folder cannot be hidden";
    }
    EXPECT_FALSE(ffmpeg_.isAvailable());
    EXPECT_EQ(failureOf(ffmpeg_.extractAudio("/a.mp4", "/o")),
              "Bad state: ffmpeg not found (not in PATH or bundled)");
}

TEST(PlatformWhisper, WithoutSpeechServiceItIsUnavailable) {
    PlatformWhisper whisper(nullptr);
    EXPECT_FALSE(whisper.isAvailable());
    // The expected message names the missing service, not the file, which this test never creates.
    EXPECT_EQ(failureOf(whisper.transcribeFile("/a.mp3", "/o", "base")),
              "Bad state: No STT service configured for desktop");
}
