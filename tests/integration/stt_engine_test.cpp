// The real whisper.cpp library inside a real server (built by scripts/whisper-build, with the
// for-tests model placed where the catalogue puts a downloaded "tiny"): an uploaded voice memo is
// transcribed in process while the server keeps answering, memory stays flat over repeated
// recognitions, broken inputs fail the job with the service's messages, and stopping the server
// mid-recognition ends it promptly (and, with a library that ignores the abort, after a bounded
// wait).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_util.h"
#include "stt/recognition_worker.h"
#include "support/loopback_http_server.h"
#include "support/media_fixtures.h"
#include "support/multipart_body.h"
#include "support/real_whisper.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace zephra::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be busy; the 50 ms goal is measured by the bench.
constexpr auto kPingBound = 250ms;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text(const json::value& v) {
    return v.is_string() ? std::string(v.get_string()) : toJson(v);
}

// Resident memory of a process in KiB (VmRSS).
long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class SttEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = realWhisper();
        if (!engine_) GTEST_SKIP() << kNoRealWhisper;
    }

    // A server whose in-process backend is the real library with the "tiny" model.
    std::unique_ptr<ServerProcess> startServer(const fs::path& library) {
        ServerProcess::Options options;
        options.configJson = R"({"auto_transcribe": true, "whisper": {"model": "tiny"}})";
        // Library and model are in place before the server starts (its first probe loads the
        // library; a build that ships the engine beside the program would be found otherwise).
        const fs::path app = temp_.path() / ("app-" + std::to_string(++servers_));
        fs::create_directories(app);
        if (library == engine_->library()) {
            engine_->installLibrary(app);
        } else {
            fs::copy_file(library, app / "libwhisper.so");
        }
        engine_->installModel(app / "models", "tiny");
        return std::make_unique<ServerProcess>(app, options);
    }

    json::object upload(const ServerProcess& server, const fs::path& file) {
        const std::string boundary = "----zephraEngineTest";
        auto answer = server.request(
            {"POST",
             "/api/media/upload",
             multipartBody(boundary, {formField("idea", "Kite Lab"),
                                      formFile("file", file.filename().string(), readText(file))}),
             {{"Content-Type", "multipart/form-data; boundary=" + boundary}}});
        EXPECT_EQ(answer.status, 200u) << answer.body;
        return answer.json().as_object();
    }

    static std::int64_t onlyJob(const json::object& uploaded) {
        const auto& ids = uploaded.at("queued_jobs").as_array();
        EXPECT_EQ(ids.size(), 1u);
        return ids.at(0).as_int64();
    }

    // Polls the job until it leaves "queued"/"running"; each=called between polls.
    static json::object waitForJob(const ServerProcess& server, std::int64_t id,
                                   const std::function<void()>& each = {},
                                   std::chrono::seconds limit = 240s) {
        const auto deadline = Clock::now() + limit;
        json::object job;
        while (Clock::now() < deadline) {
            job = server.get("/api/jobs/" + std::to_string(id)).json().as_object();
            const auto& status = job.at("status").as_string();
            if (status != "queued" && status != "running") return job;
            if (each) each();
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "job " << id << " did not finish: " << toJson(job);
        return job;
    }

    static json::object resultOf(const json::object& job) {
        return parseJson(job.at("result").as_string()).as_object();
    }

    TempDir temp_;
    std::optional<RealWhisper> engine_;
    int servers_ = 0;
};

TEST_F(SttEngine, VoiceMemoIsTranscribedInProcessWhileTheServerKeepsAnswering) {
    auto server = startServer(engine_->library());
    const auto memo = makeSpeech(temp_.path() / "kite memo.wav", "Meet at the kite lab at nine.");
    const std::int64_t id = onlyJob(upload(*server, memo));

    std::vector<Clock::duration> pings;
    const json::object job = waitForJob(*server, id, [&] {
        const auto start = Clock::now();
        const auto answer = server->get("/api/ping", false);
        pings.push_back(Clock::now() - start);
        EXPECT_EQ(answer.status, 200u);
    });
    ASSERT_EQ(text(job.at("status")), "done") << toJson(job);
    const json::object result = resultOf(job);
    EXPECT_EQ(text(result.at("method")), "whisperInproc");
    EXPECT_EQ(text(result.at("model")), "tiny");
    const fs::path transcript =
        server->appDir() / "MEDIA" / "Kite Lab" / "transcripts" / "kite memo.txt";
    EXPECT_EQ(text(result.at("file")), transcript.string());
    EXPECT_TRUE(fs::is_regular_file(transcript));

    ASSERT_FALSE(pings.empty());
    const auto slowest = *std::max_element(pings.begin(), pings.end());
    std::cout << pings.size() << " pings during the recognition, slowest "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
    EXPECT_LT(slowest, kPingBound);

    // The dashboard's view of it: the transcript under its media file, with what made it.
    const auto listed = server->get("/api/transcripts/Kite%20Lab").json();
    const auto& entry = listed.at("transcripts").at(0).as_object();
    EXPECT_EQ(text(entry.at("file")), "transcripts/kite memo.txt");
    EXPECT_EQ(text(entry.at("media")), "original/kite memo.wav");
    EXPECT_EQ(text(entry.at("backend")), "whisperInproc");
    EXPECT_EQ(text(entry.at("model")), "tiny");
    EXPECT_EQ(text(entry.at("text")), readText(transcript));
}

TEST_F(SttEngine, MemoryAfterTwentyRecognitionsStaysWithinFiveMiBOfTheFirst) {
    auto server = startServer(engine_->library());
    const auto memo = makeSpeech(temp_.path() / "short.wav", "One two.");
    const std::int64_t first = onlyJob(upload(*server, memo));
    ASSERT_EQ(text(waitForJob(*server, first).at("status")), "done");
    const long afterFirst = residentKib(server->pid());

    std::int64_t last = 0;
    for (int i = 1; i < 20; ++i) {
        auto queued = server->post("/api/media/transcribe",
                                   R"({"idea": "Kite Lab", "file": "original/short.wav"})");
        ASSERT_EQ(queued.status, 200u) << queued.body;
        last = queued.json().at("job_id").as_int64();
    }
    ASSERT_EQ(text(waitForJob(*server, last, {}, 900s).at("status")), "done");
    const long afterTwenty = residentKib(server->pid());
    std::cout << "resident after 1 recognition: " << afterFirst << " KiB, after 20: " << afterTwenty
              << " KiB\n";
    EXPECT_LT(afterTwenty - afterFirst, 5 * 1024);
}

TEST_F(SttEngine, BrokenModelAndUnreadableAudioFailTheJobAndTheServerRunsOn) {
    auto server = startServer(engine_->library());
    const fs::path model = server->appDir() / "models" / "whisper" / "ggml-tiny.bin";
    std::ofstream(model, std::ios::trunc) << "not a model";
    const auto memo = makeSpeech(temp_.path() / "memo.wav", "Hello.");
    json::object job = waitForJob(*server, onlyJob(upload(*server, memo)));
    EXPECT_EQ(text(job.at("status")), "failed");
    EXPECT_EQ(text(job.at("error")),
              "Bad state: Failed to initialize whisper context from " + model.string());

    engine_->installModel(server->appDir() / "models", "tiny");
    const auto garbled = temp_.write("garbled.ogg", "OggS but nothing an audio decoder can read");
    job = waitForJob(*server, onlyJob(upload(*server, garbled)));
    EXPECT_EQ(text(job.at("status")), "failed");
    const std::string error(job.at("error").as_string());
    EXPECT_EQ(error.rfind("Bad state: ffmpeg PCM conversion failed: ", 0), 0u) << error;

    EXPECT_EQ(server->get("/api/ping", false).status, 200u);
    EXPECT_EQ(server->stop(), 0);
}

// Stops the server once its console shows the recognition running; the time SIGTERM took.
Clock::duration stopDuringRecognition(ServerProcess& server, int& exitCode) {
    const auto deadline = Clock::now() + 240s;
    while (server.console().find("Running whisper inference") == std::string::npos &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(server.console().find("Running whisper inference"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    exitCode = server.stop();
    return Clock::now() - start;
}

TEST_F(SttEngine, StoppingDuringARecognitionAbortsIt) {
    auto server = startServer(engine_->library());
    // The abort is read between the library's passes; one short recognition (language
    // detection and one window: two encoder passes) shows how long a pass takes here.
    const auto shortMemo = makeSpeech(temp_.path() / "short.wav", "One two.");
    const json::object first = waitForJob(*server, onlyJob(upload(*server, shortMemo)));
    ASSERT_EQ(text(first.at("status")), "done");
    const std::chrono::milliseconds pass(resultOf(first).at("processing_time_ms").as_int64() / 2);
    if (pass * 2 > RecognitionWorker::kStopWait) {
        GTEST_SKIP() << "one encoder pass takes about " << pass.count()
                     << " ms on this machine now; the stop cannot be told from the bounded wait";
    }
    const auto longMemo = makeTone(temp_.path() / "long memo.wav", 180);
    upload(*server, longMemo);
    int exitCode = -1;
    const auto took = stopDuringRecognition(*server, exitCode);
    std::cout << "stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(server->console().find("Zephrahold stopped."), std::string::npos);
    // Ended through the abort, not left behind after the bounded wait.
    EXPECT_EQ(server->console().find("still running at shutdown"), std::string::npos);
    EXPECT_LT(took, RecognitionWorker::kStopWait);
    EXPECT_LT(took, pass * 2 + 1s);
}

TEST_F(SttEngine, ALibraryThatIgnoresTheAbortIsWaitedForOnlyBoundedly) {
    // The stand-in's parameter layout is not the known one, so no abort callback is set, and its
    // recognition takes a minute.
    ScopedEnv slow("FAKE_WHISPER_SLEEP_MS", "60000");
    auto server = startServer(FAKE_WHISPER_LIB);
    upload(*server, makeTone(temp_.path() / "memo.wav", 1));
    int exitCode = -1;
    const auto took = stopDuringRecognition(*server, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(server->console().find("A recognition was still running at shutdown; it is left to "
                                     "end with the process"),
              std::string::npos)
        << server->console();
    EXPECT_GE(took, RecognitionWorker::kStopWait);
    EXPECT_LT(took, RecognitionWorker::kStopWait + 5s);
}

// Speech after install: the program and the engine laid out as the package installs them
// (usr/bin/zephrahold-server, usr/lib/zephrahold/libwhisper.so, its ggml libraries and
// whisper-cli). Before a model the upload, the status and the job say why and what to do; the model
// downloaded through the model route (from a loopback host) is all it takes for the next memo to
// be transcribed into its draft.
TEST_F(SttEngine, TheInstalledEngineTranscribesOnceAModelIsDownloaded) {
    const fs::path root = temp_.path() / "root" / "usr";
    fs::create_directories(root / "bin");
    const fs::path program = root / "bin" / "zephrahold-server";
    std::error_code ec;
    fs::create_hard_link(ZEPHRA_SERVER_BINARY, program, ec);
    if (ec) fs::copy_file(ZEPHRA_SERVER_BINARY, program);
    engine_->installLibrary(root / "lib" / "zephrahold");
    fs::copy_file(engine_->cli(), root / "lib" / "zephrahold" / "whisper-cli");
    fs::permissions(root / "lib" / "zephrahold" / "whisper-cli", fs::perms::owner_all);

    LoopbackHttpServer models;
    models.serve("/ggml-base.bin", readText(engine_->model()));
    ServerProcess::Options options;
    options.configJson =
        R"({"auto_transcribe": true, "stt": {"whisper_models_url": ")" + models.url() + R"("}})";
    // The installed program instead of the build's (the arguments stay the same).
    options.commandPrefix = {"sh", "-c", "shift; exec '" + program.string() + "' \"$@\"", "sh"};
    ServerProcess server(options);
    ASSERT_EQ(server.post("/api/drafts/new", R"({"title": "Kite Lab"})").status, 200u);

    const std::string noModel =
        "No speech model is downloaded yet. Download a speech model in Settings → Speech models.";
    auto status = server.get("/api/stt/status").json();
    EXPECT_EQ(status.at("transcription").at("ready"), false) << toJson(status);
    EXPECT_EQ(text(status.at("transcription").at("message")), noModel);
    const auto memo = makeSpeech(temp_.path() / "memo.wav", "Water the kites at noon.");
    const auto early = upload(server, memo);
    EXPECT_EQ(text(early.at("transcription").at("message")), noModel) << toJson(early);
    const json::object failed = waitForJob(server, onlyJob(early));
    EXPECT_EQ(failed.at("status"), "failed");
    EXPECT_EQ(text(failed.at("error")), noModel);

    auto got = server.post("/api/stt/models/download", R"({"model": "base"})");
    ASSERT_EQ(got.status, 200u) << got.body;
    status = server.get("/api/stt/status").json();
    EXPECT_EQ(text(status.at("active_backend")), "whisper_inproc") << toJson(status);
    EXPECT_EQ(status.at("transcription").at("ready"), true);

    const auto later = upload(server, memo);
    EXPECT_EQ(later.at("transcription").at("ready"), true) << toJson(later);
    const json::object done = waitForJob(server, onlyJob(later));
    ASSERT_EQ(done.at("status"), "done") << toJson(done);
    EXPECT_EQ(resultOf(done).at("method"), "whisperInproc");
    EXPECT_EQ(resultOf(done).at("model"), "base");
    // The for-tests model has no trained weights: the real code path runs to its end and finds no
    // words, so the transcript file is written and the draft gets no Transcript section (an empty
    // transcript is never appended; the section itself is tested with the whisper stand-in).
    // The second upload of memo.wav was stored as memo_1.wav.
    const fs::path transcript =
        server.appDir() / "MEDIA" / "Kite Lab" / "transcripts" / "memo_1.txt";
    EXPECT_EQ(text(resultOf(done).at("file")), transcript.string());
    EXPECT_TRUE(fs::is_regular_file(transcript));
    EXPECT_EQ(server.console().find("No STT backend"), std::string::npos);
}

}  // namespace
}  // namespace zephra::test
