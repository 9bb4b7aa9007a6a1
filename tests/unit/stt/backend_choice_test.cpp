// Which backend the speech service reports and picks, from what is installed: the libraries (the
// test stand-ins), their models and the whisper program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "support/fake_request.h"
#include "support/media_fixtures.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Adds nothing to SttFixture; the name gives these tests a suite of their own. GoogleTest builds a
// new fixture object for each test.
class BackendChoice : public SttFixture {};

}  // namespace

TEST_F(BackendChoice, NothingUsableReportsAllThreeInOrderAndRefusesToTranscribe) {
    const auto status = service().getStatus();
    // A boost::json object keeps its insertion order, so comparing a vector of keys pins the order
    // of the fields as well as their names.
    std::vector<std::string> keys;
    for (const auto& kv : status) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active_backend", "default_model", "models_dir",
                                              "backends", "available_models", "transcription"}));
    EXPECT_EQ(boost::json::serialize(status.at("transcription")),
              R"({"ready":false,"message":"The speech engine is not installed. Install the server )"
              R"(package with its speech engine (libwhisper.so), then download a speech model in )"
              R"(Settings → Speech models."})");
    EXPECT_EQ(status.at("active_backend"), "none");
    EXPECT_EQ(status.at("default_model"), "base");
    EXPECT_EQ(status.at("models_dir").as_string(), (app_ / "models").string());
    EXPECT_TRUE(fs::is_directory(app_ / "models"));
    const auto& backends = status.at("backends").as_array();
    ASSERT_EQ(backends.size(), 3u);
    // The raw strings use the delimiter j because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early. Comparing serialized text
    // also fixes the order of the fields.
    EXPECT_EQ(boost::json::serialize(backends[0]),
              R"j({"backend":"whisper_inproc","available":false,"reason":"whisper.cpp shared )j"
              R"j(library not found (need libwhisper.dylib / libwhisper.so / whisper.dll)",)j"
              R"j("downloaded_models":[]})j");
    EXPECT_EQ(boost::json::serialize(backends[1]),
              R"j({"backend":"vosk","available":false,"reason":"Vosk shared library not found )j"
              R"j((need libvosk.dylib / libvosk.so / vosk.dll)","downloaded_models":[]})j");
    EXPECT_EQ(boost::json::serialize(backends[2]),
              R"j({"backend":"whisper_cli","available":false,"reason":"whisper CLI not found in )j"
              R"j(PATH or bundled tools","downloaded_models":[]})j");
    EXPECT_EQ(status.at("available_models").as_array().size(), 6u);
    EXPECT_FALSE(service().selectBestBackend().has_value());

    // The audio file has to exist, or the missing-file failure would come first and hide the one
    // expected here.
    const auto audio = temp_.write("a.wav", "RIFF");
    try {
        runAwaitable(
            service().transcribeFile(audio.string(), (temp_.path() / "out").string(), "base"));
        FAIL() << "nothing to transcribe with";
    } catch (const std::exception& e) {
        EXPECT_EQ(failureText(e),
                  "Bad state: No STT backend available. Options:\n"
                  "  1. Install whisper CLI: pip install openai-whisper\n"
                  "  2. Download a whisper.cpp model via SttService.downloadModel()\n"
                  "  3. Download a Vosk model via SttService.downloadModel()\n");
    }
}

TEST_F(BackendChoice, MissingAudioFailsBeforeAnythingElse) {
    // With a program installed there is a backend to use, so the failure below can only be about
    // the missing audio.
    installWhisperCli();
    const auto missing = (temp_.path() / "nope.mp3").string();
    const auto out = temp_.path() / "out";
    try {
        runAwaitable(service().transcribeFile(missing, out.string(), "base"));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(failureText(e),
                  "PathNotFoundException: Audio file not found, path = '" + missing + "'");
    }
    // The check comes before any output is prepared: a refused call leaves no output folder
    // behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(readLines(cliLogFile()).empty()) << "the program must not have run";
}

TEST_F(BackendChoice, FirstUsableBackendWins) {
    // The flags say which files are put in place for a row, and active is the backend key that
    // getStatus must then name.
    struct Case {
        const char* name;
        bool whisperLib, whisperModel, voskLib, voskModel, cli;
        const char* active;
    };
    // The order of preference is whisper_inproc, vosk, whisper_cli, and a library counts only
    // together with a model of its own kind. In the first row the whisper library has no model, so
    // the choice falls through to the program; in the third a whisper model without its library
    // leaves vosk.
    const Case cases[] = {
        {"library without model, program installed", true, false, false, false, true,
         "whisper_cli"},
        {"both libraries with models", true, true, true, true, true, "whisper_inproc"},
        {"whisper model but no library", false, true, true, true, false, "vosk"},
        {"vosk library without model", false, false, true, false, true, "whisper_cli"},
        {"only the whisper library and a model", true, true, false, false, false, "whisper_inproc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder, resolver and service for each row, so that nothing installed for one row
        // is found in the next.
        TempDir dir;
        const fs::path app = dir.path() / "app";
        fs::create_directories(app);
        if (c.whisperLib) fs::copy_file(FAKE_WHISPER_LIB, app / "libwhisper.so");
        if (c.voskLib) fs::copy_file(FAKE_VOSK_LIB, app / "libvosk.so");
        // The name the service reports is taken from the file: ggml-tiny.bin is listed as "tiny"
        // below.
        if (c.whisperModel) dir.write("app/models/whisper/ggml-tiny.bin", "x");
        // A Vosk model is a folder rather than a file. The README is there to create it, and that
        // is enough for it to be counted as one downloaded model.
        if (c.voskModel) dir.write("app/models/vosk/vosk-model-small-en-us-0.15/README", "x");
        if (c.cli) {
            fs::create_directories(app / "tools");
            fs::copy_file(FAKE_WHISPER_CLI, app / "tools" / "whisper");
        }
        ToolResolver resolver(app, dir.path() / "bundle-tools");
        SttService stt(app / "models", resolver, "base", {}, fs::path());  // no shipped engine
        const auto status = stt.getStatus();
        EXPECT_EQ(status.at("active_backend"), c.active);
        const auto& b = status.at("backends").as_array();
        // Indexes 0, 1 and 2 are whisper_inproc, vosk and whisper_cli, the order the first test
        // pins. Reasons are checked for the rows that install the library or program concerned.
        if (c.whisperLib && !c.whisperModel) {
            EXPECT_EQ(b[0].at("reason"),
                      "Library loaded but no GGML models downloaded — download one via Model "
                      "Manager");
        }
        if (c.whisperLib && c.whisperModel) {
            EXPECT_EQ(b[0].at("reason"), "whisper.cpp FFI ready (1 model(s))");
            EXPECT_EQ(b[0].at("downloaded_models"), boost::json::parse(R"(["tiny"])"));
        }
        if (c.voskLib && !c.voskModel) {
            EXPECT_EQ(b[1].at("reason"),
                      "Library loaded but no Vosk models downloaded — download one via Model "
                      "Manager");
        }
        if (c.voskLib && c.voskModel) {
            EXPECT_EQ(b[1].at("reason"), "Vosk FFI ready (1 model(s))");
        }
        if (c.cli) {
            EXPECT_EQ(b[2].at("reason").as_string(),
                      "Found at " + (app / "tools" / "whisper").string() + " (bundled)");
        }
        // The program's entry lists no models, even in the row that has it installed beside a
        // downloaded GGML model.
        EXPECT_EQ(b[2].at("downloaded_models").as_array().size(), 0u);
    }
}

TEST_F(BackendChoice, LibraryInstalledWhileRunningIsFoundAtTheNextCheck) {
    // The model is there from the start, so the library is the one thing missing and its arrival
    // alone changes the answer.
    addWhisperModel("base");
    EXPECT_FALSE(service()._checkWhisperInproc().available);
    EXPECT_EQ(service().whisperLib(), nullptr);
    installWhisperLib();
    // The same service object is asked again: a failed search must not be remembered, or an engine
    // installed later would need a restart.
    EXPECT_TRUE(service()._checkWhisperInproc().available);
    ASSERT_NE(service().whisperLib(), nullptr);
    // Kept to compare addresses later: an equal pointer shows that the library is still the one
    // first loaded, not a second load.
    const WhisperLib* first = service().whisperLib();
    // Kept once loaded: the file going away does not unload it.
    fs::remove(app_ / "libwhisper.so");
    EXPECT_TRUE(service()._checkWhisperInproc().available);
    EXPECT_EQ(service().whisperLib(), first);
    EXPECT_EQ(service().selectBestBackend(), SttBackend::whisperInproc);
}

TEST_F(BackendChoice, LibraryFoundBesideTheToolsOfTheResolvedFfmpeg) {
    // ffmpeg installed in the application's tools: the library is looked for in
    // {folder of ffmpeg}/../tools, i.e. that same tools folder.
    fs::create_directories(app_ / "tools");
    // Needs an ffmpeg at this path on the test machine; copy_file throws when there is none.
    fs::copy_file("/usr/bin/ffmpeg", app_ / "tools" / "ffmpeg");
    fs::copy_file(FAKE_WHISPER_LIB, app_ / "tools" / "libwhisper.so");
    addWhisperModel("tiny");
    EXPECT_TRUE(service()._checkWhisperInproc().available);
    // The path is compared as text, with its ".." left in. It names the same file as
    // app/tools/libwhisper.so, but this spelling shows that the library was reached by way of
    // ffmpeg's folder.
    EXPECT_EQ(service().whisperLib()->source(),
              (app_ / "tools" / ".." / "tools" / "libwhisper.so").string());
}

TEST_F(BackendChoice, LibraryLackingASymbolIsNotBound) {
    installWhisperLib(FAKE_WHISPER_INCOMPLETE_LIB);
    addWhisperModel("base");
    const auto status = service()._checkWhisperInproc();
    EXPECT_FALSE(status.available);
    // A library that loads but lacks a needed function is reported with the same reason as one
    // that is absent. The downloaded models are still listed, since they do not depend on the
    // library.
    EXPECT_EQ(status.reason,
              "whisper.cpp shared library not found (need libwhisper.dylib / libwhisper.so / "
              "whisper.dll)");
    EXPECT_EQ(status.downloadedModels, std::vector<std::string>{"base"});
}

// The engine the package installs beside the program (lib/zephrahold): found after the
// application's own folders, and ready only once a model is downloaded.
TEST_F(BackendChoice, TheShippedEngineNeedsOnlyAModel) {
    const fs::path engine = temp_.path() / "usr" / "lib" / "zephrahold";
    fs::create_directories(engine);
    const std::string noModel =
        "No speech model is downloaded yet. Download a speech model in Settings → Speech models.";
    {
        fs::copy_file(FAKE_WHISPER_LIB, engine / "libwhisper.so");
        // The last argument is the folder of the shipped engine, which the table test above leaves
        // empty. The block ends this service before the second one is made.
        SttService stt(app_ / "models", resolver_, "base", {}, engine);
        const auto waiting = stt.readiness();
        EXPECT_FALSE(waiting.ready);
        EXPECT_EQ(waiting.message, noModel);
        addWhisperModel("tiny");
        EXPECT_TRUE(stt.readiness().ready);
        EXPECT_EQ(stt.selectBestBackend(), SttBackend::whisperInproc);
        EXPECT_EQ(boost::json::serialize(stt.getStatus().at("transcription")),
                  R"({"ready":true,"message":""})");
        // Model and library are both taken away, so the second half starts with neither and has to
        // rest on the program alone.
        fs::remove(app_ / "models" / "whisper" / "ggml-tiny.bin");
        fs::remove(engine / "libwhisper.so");
    }
    // Only the shipped whisper-cli: it reads a GGML model file, so it counts once one is there.
    fs::copy_file(FAKE_WHISPER_CLI, engine / "whisper-cli");
    ::chmod((engine / "whisper-cli").c_str(), 0755);
    // A new service is needed here: the first one had loaded the library and would keep it
    // although its file is gone.
    SttService stt(app_ / "models", resolver_, "base", {}, engine);
    EXPECT_EQ(stt.readiness().message, noModel);
    const auto cli = stt._checkWhisperCli();
    // Unlike the program in the tools folder, which is usable with no GGML model present, the
    // shipped one is found but not available until a model is downloaded.
    EXPECT_FALSE(cli.available);
    EXPECT_EQ(cli.reason, "Found at " + (engine / "whisper-cli").string() +
                              " (shipped); no GGML model downloaded");
    addWhisperModel("base");
    // The model alone does not make whisper_inproc usable, as its library was removed above, so
    // the choice goes on to the program.
    EXPECT_EQ(stt.selectBestBackend(), SttBackend::whisperCli);
    EXPECT_EQ(stt._whisperProgram(), (engine / "whisper-cli").string());
}
