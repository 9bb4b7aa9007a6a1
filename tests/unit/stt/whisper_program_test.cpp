// Recognition through a whisper program (the test stand-in, installed as the bundler installs
// tools): the argument lists of both kinds of program, where the transcript is found, failures.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/fs.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

class WhisperProgram : public SttFixture {
  protected:
    void SetUp() override {
        program_ = installWhisperCli();
        audio_ = makeTone(temp_.path() / "voice memo.wav", 0.5);
        out_ = temp_.path() / "out";
    }
    TranscriptionResult transcribe(const std::string& model = "small") {
        return runAwaitable(service().transcribeFile(audio_.string(), out_.string(), model));
    }
    std::string failure() {
        try {
            transcribe();
        } catch (const std::exception& e) {
            return failureText(e);
        }
        // Returned when the transcription succeeds, so a comparison with an expected message fails
        // readably.
        return "(no failure)";
    }
    // The arguments of the last run, one per element.
    std::vector<std::string> lastArgs() {
        auto lines = readLines(cliLogFile());
        std::vector<std::string> args;
        for (const auto& l : lines) {
            if (l == "---") {
                // A "---" line ends a run. Each one except the final line drops what was
                // collected: a, ---, b, --- gives just b. The test compares addresses, so l must
                // stay a reference into lines; a copy would never match and the last run would be
                // cleared too.
                if (&l != &lines.back()) args.clear();
                continue;
            }
            args.push_back(l);
        }
        return args;
    }
    fs::path program_;
    fs::path audio_;
    fs::path out_;
};

}  // namespace

TEST_F(WhisperProgram, PythonStyleProgramGetsTheDocumentedArguments) {
    const TranscriptionResult r = transcribe("small");
    // The model goes through by name and no model file has been added, unlike the whisper.cpp
    // form, which needs the file.
    EXPECT_EQ(lastArgs(),
              (std::vector<std::string>{audio_.string(), "--model", "small", "--output_dir",
                                        out_.string(), "--output_format", "txt"}));
    EXPECT_EQ(r.text, "heard voice memo with model small");
    EXPECT_EQ(r.outputPath, (out_ / "voice memo.txt").string());
    EXPECT_EQ(r.backend, SttBackend::whisperCli);
    EXPECT_FALSE(r.audioDurationMs.has_value());
    EXPECT_EQ(r.toJson().at("backend"), "whisperCli");
}

TEST_F(WhisperProgram, TranscriptUnderAnotherNameIsFoundAsTheNewestTextFile) {
    fs::create_directories(out_);
    temp_.write("out/older.txt", "old transcript");
    // Set back an hour so the transcript about to be written is clearly newer, even where file
    // times are coarse.
    fs::last_write_time(out_ / "older.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    ScopedEnv mode("FAKE_WHISPER_CLI_MODE", "other-name");
    const TranscriptionResult r = transcribe();
    EXPECT_EQ(r.outputPath, (out_ / "other.txt").string());
    EXPECT_EQ(r.text, "heard voice memo with model small");
}

TEST_F(WhisperProgram, Failures) {
    {
        ScopedEnv mode("FAKE_WHISPER_CLI_MODE", "none");
        EXPECT_EQ(failure(),
                  "Bad state: whisper CLI completed but no .txt output found in " + out_.string());
    }
    {
        ScopedEnv mode("FAKE_WHISPER_CLI_MODE", "fail");
        EXPECT_EQ(
            failure(),
            "Bad state: whisper CLI failed (exit code 3): whisper: cannot decode the audio\n");
    }
    // Comes last because the cases above need the program. The service has already run it, so this
    // also checks that its removal is noticed.
    fs::remove(program_);
    EXPECT_EQ(failure().rfind("Bad state: No STT backend available.", 0), 0u);
    // Calling the program backend directly skips the choice of backend, which would fail first,
    // and so reaches this backend's own message.
    EXPECT_EQ(runAwaitable([&]() -> boost::asio::awaitable<std::string> {
                  try {
                      co_await service()._transcribeWhisperCli(audio_.string(), "base",
                                                               out_.string());
                  } catch (const std::exception& e) {
                      co_return failureText(e);
                  }
                  co_return "";
              }()),
              "Bad state: whisper CLI not found");
}

TEST_F(WhisperProgram, WhisperCppProgramGetsTheModelFileAndA16kHzCopy) {
    ScopedEnv flavour("FAKE_WHISPER_CLI_FLAVOUR", "cpp");
    // Checked before the model is added; the same service must then accept the file without being
    // rebuilt.
    EXPECT_EQ(failure(), "Bad state: Whisper model not found: " +
                             (app_ / "models" / "whisper" / "ggml-small.bin").string() +
                             "\nDownload it via the Model Manager.");
    const auto model = addWhisperModel("small");
    const TranscriptionResult r = transcribe("small");
    const auto args = lastArgs();
    // An assertion that stops the test, since the lines below index up to args[7].
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "-m");
    EXPECT_EQ(args[1], model.string());
    EXPECT_EQ(args[2], "-f");
    EXPECT_EQ(fs::path(args[3]).parent_path(), out_);
    EXPECT_EQ(fs::path(args[3]).extension(), ".wav");
    EXPECT_FALSE(fs::exists(args[3])) << "the converted copy is removed afterwards";
    // The path after -of has no extension: "voice memo" here becomes "voice memo.txt" in the
    // result.
    EXPECT_EQ((std::vector<std::string>{args[4], args[5], args[6], args[7]}),
              (std::vector<std::string>{"-otxt", "-of", (out_ / "voice memo").string(), "-np"}));
    EXPECT_EQ(r.outputPath, (out_ / "voice memo.txt").string());
    EXPECT_EQ(r.text, "whisper.cpp heard .voice memo.16k with " + model.string());
}
