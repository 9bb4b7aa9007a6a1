// The speech routes of a real server: status, model list, download from a loopback model host,
// delete, their errors, the start-up lines, and the 503 answers when the service is absent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/fs.h"
#include "support/loopback_http_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Both model addresses point at the loopback host, under separate prefixes, so a test offers the
// "tiny" model by registering /w/ggml-tiny.bin. The host must already be running, because its
// address is built into the text here.
std::string hostsConfig(const LoopbackHttpServer& models) {
    return R"({"stt": {"whisper_models_url": ")" + models.url("/w") + R"(", "vosk_models_url": ")" +
           models.url("/v") + R"("}})";
}

}  // namespace

TEST(SttRoutes, StartUpLinesAndStatus) {
    ServerProcess server;
    const std::string console = server.console();
    // Heading and result are searched as one string, newline and indentation included, so a line
    // printed between them makes the search fail.
    const auto speech = console.find(
        "Initializing speech-to-text...\n  [OK] STT service (backend: "
        "none available)\n");
    const auto tools = console.find(
        "Initializing platform tools...\n  [OK] Platform tools (desktop CLI)\n  [OK] Tool "
        "bundler\n");
    // These two must stop the test: npos is the largest size_t, so a missing tools block would
    // otherwise satisfy the order check that follows.
    ASSERT_NE(speech, std::string::npos) << console;
    ASSERT_NE(tools, std::string::npos) << console;
    EXPECT_LT(speech, tools);
    EXPECT_LT(tools, console.find("Starting HTTP server..."));

    const auto status = server.get("/api/stt/status");
    ASSERT_EQ(status.status, 200u);
    EXPECT_EQ(status.header("Content-Type"), "application/json");
    const auto json = status.json().as_object();
    EXPECT_EQ(json.at("active_backend"), "none");
    EXPECT_EQ(json.at("default_model"), "base");
    EXPECT_EQ(json.at("models_dir").as_string(), (server.appDir() / "models").string());
    EXPECT_TRUE(fs::is_directory(server.appDir() / "models"));
    const auto& backends = json.at("backends").as_array();
    // The list has a fixed order and keeps its three entries even though none of the backends can
    // be used here.
    ASSERT_EQ(backends.size(), 3u);
    EXPECT_EQ(backends[0].at("backend"), "whisper_inproc");
    EXPECT_EQ(backends[1].at("backend"), "vosk");
    EXPECT_EQ(backends[2].at("backend"), "whisper_cli");
    // Four whisper models and two vosk models, the same six names that the "Unknown model" answer
    // in DownloadErrors lists.
    EXPECT_EQ(json.at("available_models").as_array().size(), 6u);
}

TEST(SttRoutes, InProcessLibraryFoundAtStart) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    // The library and the model must be in place before the server process starts, because the
    // start-up line already names the chosen backend.
    fs::copy_file(FAKE_WHISPER_LIB, app / "libwhisper.so");
    dir.write("app/models/whisper/ggml-base.bin", "GGML");
    ServerProcess server(app, {});
    // The console writes the backend as whisperInproc while the JSON below writes whisper_inproc;
    // both spellings are fixed by this test.
    EXPECT_NE(server.console().find("  [OK] STT service (backend: whisperInproc)"),
              std::string::npos);
    const auto json = server.get("/api/stt/status").json();
    EXPECT_EQ(json.at("active_backend"), "whisper_inproc");
    // The four-byte file written above is enough to be counted as the one model, so the count does
    // not depend on valid model contents.
    EXPECT_EQ(json.at("backends").at(0).at("reason"), "whisper.cpp FFI ready (1 model(s))");
}

TEST(SttRoutes, DownloadListAndDeleteModels) {
    LoopbackHttpServer models;
    const std::string body(300000, 'g');
    models.serve("/w/ggml-tiny.bin", body);
    ServerProcess::Options options;
    options.configJson = hostsConfig(models);
    ServerProcess server(options);
    const fs::path local = server.appDir() / "models" / "whisper" / "ggml-tiny.bin";

    auto answer = server.post("/api/stt/models/download", R"({"model": "tiny"})");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    // The whole body is compared as text, so key order counts too. The path is pasted in
    // unescaped, which works as long as the temporary folder's name holds no quote or backslash.
    EXPECT_EQ(answer.body,
              R"({"model":"tiny","path":")" + local.string() + R"(","downloaded":true})");
    EXPECT_EQ(zephra::readFile(local), body);

    const auto list = server.get("/api/stt/models");
    ASSERT_EQ(list.status, 200u);
    const auto listJson = list.json();
    // This refers into listJson, which is why the parsed value has a name of its own: taken from a
    // temporary, the array would be gone by the next line.
    const auto& entries = listJson.as_array();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].at("name"), "tiny");
    EXPECT_EQ(entries[0].at("downloaded"), true);
    EXPECT_EQ(entries[0].at("download_url").as_string(), models.url("/w/ggml-tiny.bin"));
    EXPECT_EQ(entries[1].at("downloaded"), false);

    answer = server.post("/api/stt/models/delete", R"({"model": "tiny"})");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, R"({"model":"tiny","deleted":true})");
    EXPECT_FALSE(fs::exists(local));
    // Deleting a model that is no longer there is reported as deleted:false, not as an error.
    EXPECT_EQ(server.post("/api/stt/models/delete", R"({"model": "tiny"})").body,
              R"({"model":"tiny","deleted":false})");
    // The same goes for a name outside the model list, although the download route refuses "large"
    // with a 400.
    EXPECT_EQ(server.post("/api/stt/models/delete", R"({"model": "large"})").body,
              R"({"model":"large","deleted":false})");
}

TEST(SttRoutes, ServerKeepsAnsweringWhileAModelDownloads) {
    LoopbackHttpServer models;
    LoopbackRoute slow;
    slow.body = std::string(1000, 'g');
    // The delay has to outlast the two requests made below, or the download could end before the
    // test has looked at it.
    slow.delay = std::chrono::milliseconds(2500);
    models.set("/w/ggml-base.bin", slow);
    ServerProcess::Options options;
    options.configJson = hostsConfig(models);
    ServerProcess server(options);

    // The async policy forces a thread of its own. With a deferred one the post would not start
    // until get(), and the loop below would wait for a request that never comes.
    auto download = std::async(std::launch::async, [&] {
        return server.post("/api/stt/models/download", R"({"model": "base"})");
    });
    // Once the model host has seen the request, the download is certainly under way; requests sent
    // earlier might be answered before it began and prove nothing.
    while (models.requestsTo("/w/ggml-base.bin").empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.get("/api/stt/status").status, 200u);
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
    // A wait of zero seconds only polls: timeout means the download is still unfinished after both
    // answers came back.
    EXPECT_EQ(download.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "other requests were answered while the download was still waiting";
    EXPECT_EQ(download.get().status, 200u);
}

TEST(SttRoutes, DownloadErrors) {
    // No route is registered on this host. "small" is a known name, so it gets as far as the fetch
    // and ends as a 500 carrying the host's 404, while "large" is turned down by name with a 400.
    LoopbackHttpServer models;
    ServerProcess::Options options;
    options.configJson = hostsConfig(models);
    ServerProcess server(options);
    struct Case {
        std::string path;
        std::string body;
        unsigned status;
        std::string answer;
    };
    const Case cases[] = {
        {"/api/stt/models/download", R"({"model": "large"})", 400,
         R"({"error":"Invalid argument(s): Unknown model: large. Available: tiny, base, small, )"
         R"(medium, vosk-model-small-en-us-0.15, vosk-model-en-us-0.22"})"},
        {"/api/stt/models/download", R"({"model": "small"})", 500,
         R"({"error":"HTTP 404 downloading model"})"},
        {"/api/stt/models/download", "{}", 400, R"({"error":"Missing model name"})"},
        {"/api/stt/models/delete", R"({"model": null})", 400, R"({"error":"Missing model name"})"},
        // Client mistakes (a plain 500 before).
        {"/api/stt/models/download", R"({"model": 5})", 400, R"({"error":"'model' must be text"})"},
        {"/api/stt/models/delete", "[1]", 400,
         R"({"error":"Invalid JSON body: not a JSON object"})"},
        {"/api/stt/models/download", "not json", 400,
         R"({"error":"Invalid JSON body: syntax error"})"},
    };
    // The cases run in turn against one server, so each also shows that the errors before it left
    // the server answering.
    for (const auto& c : cases) {
        const auto answer = server.post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.path << " " << c.body;
    }
    EXPECT_TRUE(fs::exists(server.appDir() / "models" / "whisper")) << "created before fetching";
    // A failed fetch must leave nothing under the final name.
    EXPECT_FALSE(fs::exists(server.appDir() / "models" / "whisper" / "ggml-small.bin"));
}

TEST(SttRoutes, AbsentServiceAnswers503AfterTheTokenCheck) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    // A plain file under this name keeps the server from making its models folder, which makes the
    // speech service fail at start.
    dir.write("app/models", "a file where the models folder belongs");
    ServerProcess server(app, {});
    EXPECT_NE(server.console().find("  [--] STT service init failed: "), std::string::npos)
        << server.console();
    // The start-up goes on past the failed service, so the next stage still reports success.
    EXPECT_NE(server.console().find("  [OK] Platform tools (desktop CLI)"), std::string::npos);

    const std::pair<std::string, std::string> routes[] = {
        {"GET", "/api/stt/status"},
        {"GET", "/api/stt/models"},
        {"POST", "/api/stt/models/download"},
        {"POST", "/api/stt/models/delete"},
    };
    for (const auto& [method, path] : routes) {
        // The POST calls carry a well-formed body, so a 503 cannot be confused with the 400 for a
        // missing model name.
        const HttpCall call{method, path, method == "POST" ? R"({"model": "tiny"})" : "", {}};
        auto answer = server.request(call);
        EXPECT_EQ(answer.status, 503u) << path;
        EXPECT_EQ(answer.body, R"({"error":"STT service not available"})") << path;
        // The same call without the token gets 401 instead of 503, which shows that the token is
        // checked before the service's absence is reported.
        answer = server.request(call, false);
        EXPECT_EQ(answer.status, 401u) << path;
        EXPECT_EQ(answer.body, R"({"error":"Unauthorized"})") << path;
    }
}
