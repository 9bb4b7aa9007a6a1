// The job queue in a real server: ingest, the job routes, the worker's 2-second tick, jobs failing
// in the real tools (a refused download, a file ffmpeg cannot read), the fallback after a failed
// audio extraction, retry, restart and a server whose queue could not start.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json_util.h"
#include "support/multipart_body.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Throws when the value is not a string, for example a null error, which fails the test that
// asked.
std::string text(const json::value& v) {
    return std::string(v.as_string());
}

// Polls a job until its status is not "queued"/"running" (or the time is up).
json::object finishedJob(const ServerProcess& server, int id, int seconds = 15) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // When the time runs out, the last record seen is returned, perhaps still "queued" or
    // "running". If no answer was ever 200 it is empty, and a caller's at("status") throws.
    json::object job;
    while (std::chrono::steady_clock::now() < deadline) {
        auto a = server.get("/api/jobs/" + std::to_string(id));
        // Other answers, such as a 404 for a job that is not there yet, are not an error here; the
        // loop simply asks again.
        if (a.status == 200) {
            job = a.json().as_object();
            const auto status = text(job.at("status"));
            if (status == "done" || status == "failed") return job;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return job;
}

// The server accepts this upload by its name and form, but the content is plain text, so the
// ffmpeg jobs that follow from it are bound to fail. The tests below build on that.
HttpAnswer uploadVideo(const ServerProcess& server, const std::string& idea) {
    const std::string b = "jobsBoundary";
    return server.request({"POST",
                           "/api/media/upload",
                           multipartBody(b, {formField("idea", idea),
                                             formFile("file", "clip.mp4", "not a real video")}),
                           {{"Content-Type", "multipart/form-data; boundary=" + b}}});
}

}  // namespace

TEST(JobsRoutes, IngestQueuesADownloadThatTheWorkerRuns) {
    ServerProcess server;
    // Taken before the first request, so it holds the start-up output only.
    const auto console = server.console();
    // The queue's stage prints one line per tool, without the "_source" entries.
    auto tools = server.get("/api/tools").json().as_object();
    // The expected mark comes from the server's own tool list, so this check holds whether or not
    // a given tool is installed.
    for (const char* tool : {"ffmpeg", "yt-dlp", "whisper"}) {
        const bool ok = tools.at(tool).as_bool();
        EXPECT_NE(console.find(std::string(ok ? "  [OK] " : "  [--] ") + tool + "\n"),
                  std::string::npos)
            << tool;
    }
    EXPECT_EQ(console.find("_source"), std::string::npos);
    EXPECT_NE(console.find("] Worker started\n"), std::string::npos);
    // The queue has to be set up before the HTTP server starts, so that the routes find it from
    // the first request on.
    EXPECT_LT(console.find("Initializing job queue..."), console.find("Starting HTTP server..."));

    // Both values carry spaces around them; the stored record below must have them trimmed.
    auto a = server.post("/api/media/ingest",
                         R"({"url":"  http://127.0.0.1:9/watch?v=1  ","idea":" My Idea "})");
    ASSERT_EQ(a.status, 200u);
    EXPECT_EQ(a.body, R"({"status":"queued","job_id":1})");
    auto queued = server.get("/api/jobs/1");
    ASSERT_EQ(queued.status, 200u);
    // Kept for the retry check below. The status is not compared here, because the worker may
    // already have taken the job.
    auto record = queued.json().as_object();
    EXPECT_EQ(record.at("type"), "download");
    EXPECT_EQ(record.at("idea"), "My Idea");
    // params is a string that holds JSON, not a nested object, so it is compared as text, key
    // order included. "best" is the quality used while the configuration names none.
    EXPECT_EQ(record.at("params"), R"({"url":"http://127.0.0.1:9/watch?v=1","quality":"best"})");

    // The worker picks it up on a tick; the real yt-dlp finds nothing listening on the discard
    // port and the job fails with its exit code and standard error.
    const auto job = finishedJob(server, 1);
    EXPECT_EQ(job.at("status"), "failed");
    const std::string error = text(job.at("error"));
    // rfind with position 0 tests for a prefix: it gives 0 if the text begins with these words and
    // npos otherwise.
    EXPECT_EQ(error.rfind("Bad state: yt-dlp failed (rc=1): ", 0), 0u) << error;
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_FALSE(job.at("started_at").is_null());
    EXPECT_FALSE(job.at("completed_at").is_null());
    // A failed job has both of its times set but no result; the message is in `error` instead.
    EXPECT_TRUE(job.at("result").is_null());
    const auto after = server.console();
    EXPECT_NE(after.find("Enqueued job #1: type=download idea=My Idea"), std::string::npos);
    EXPECT_NE(after.find("Running job #1: type=download idea=My Idea"), std::string::npos);
    EXPECT_NE(after.find("Job #1 failed: Bad state: yt-dlp failed (rc=1): "), std::string::npos);

    // The configured quality goes with each new download.
    ASSERT_EQ(server.post("/api/config", R"({"ytdlp":{"quality":"worst"}})").status, 200u);
    // Job 2 is there to show the new setting. Its outcome does not matter, so the test does not
    // wait for it.
    server.post("/api/media/ingest", R"({"url":"u2","idea":"I2"})");
    EXPECT_EQ(text(server.get("/api/jobs/2").json().at("params")),
              R"({"url":"u2","quality":"worst"})");

    // Retry makes a new job with the same type, idea and params.
    auto r = server.post("/api/jobs/1/retry", "");
    // Job 1 is known to have failed by now, which a retry requires; a queued job is refused with
    // 400. Ids 1 and 2 are taken, so the copy gets 3.
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"status":"retried","old_job_id":1,"new_job_id":3})");
    auto copy = server.get("/api/jobs/3").json();
    EXPECT_EQ(copy.at("type"), "download");
    EXPECT_EQ(copy.at("idea"), "My Idea");
    // The params are copied and not built afresh: the configuration says "worst" by now, yet the
    // copy still has "best" from the first record.
    EXPECT_EQ(copy.at("params"), record.at("params"));

    // Newest first.
    auto list = server.get("/api/jobs").json().as_array();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].at("id"), 3);
    EXPECT_EQ(list[2].at("id"), 1);

    EXPECT_EQ(server.stop(), 0);
    const auto end = server.console();
    // The worker has to end before the server reports that it has stopped. If its line were
    // missing, find would give npos, the largest value, and the comparison would fail as well.
    EXPECT_LT(end.find("] Worker stopped"), end.find("\nZephrahold stopped."));
}

TEST(JobsRoutes, AnswersForBadInput) {
    ServerProcess server;
    // Makes job 1, which the early retry needs in the queued state and the token checks below use
    // as an id that exists.
    server.post("/api/media/ingest", R"({"url":"u","idea":"i"})");
    // Asked before the worker's first tick, two seconds after the start.
    auto early = server.post("/api/jobs/1/retry", "");
    EXPECT_EQ(early.status, 400u);
    // The delimiter x is needed because the text itself contains )" after "queued", which would
    // end a plain raw string too soon.
    EXPECT_EQ(early.body, R"x({"error":"Bad state: Job 1 is not failed (status=queued)"})x");
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;
    };
    // An id that is no whole number, or too large for one, gives 400: the twenty nines exceed even
    // 64 bits. -1 is a valid number that matches no job, hence 404. A retry of an unknown id gives
    // 400, unlike a read of it. A url of spaces counts as missing, while one of the wrong type has
    // its own message.
    const Case cases[] = {
        {"POST", "/api/media/ingest", "{}", 400, R"({"error":"Missing url or idea"})"},
        {"POST", "/api/media/ingest", R"({"url":"u"})", 400, R"({"error":"Missing url or idea"})"},
        {"POST", "/api/media/ingest", R"({"idea":"i"})", 400, R"({"error":"Missing url or idea"})"},
        {"POST", "/api/media/ingest", R"({"url":"  ","idea":"i"})", 400,
         R"({"error":"Missing url or idea"})"},
        {"POST", "/api/media/ingest", R"({"url":5,"idea":"i"})", 400,
         R"({"error":"'url' must be text"})"},
        {"GET", "/api/jobs/abc", "", 400, R"({"error":"Invalid job ID"})"},
        {"GET", "/api/jobs/1.5", "", 400, R"({"error":"Invalid job ID"})"},
        {"GET", "/api/jobs/99999999999999999999", "", 400, R"({"error":"Invalid job ID"})"},
        {"GET", "/api/jobs/999999", "", 404, R"({"error":"Job not found"})"},
        {"GET", "/api/jobs/-1", "", 404, R"({"error":"Job not found"})"},
        {"POST", "/api/jobs/abc/retry", "", 400, R"({"error":"Invalid job ID"})"},
        {"POST", "/api/jobs/999/retry", "", 400,
         R"({"error":"Invalid argument(s): Job 999 not found"})"},
    };
    for (const auto& c : cases) {
        auto a =
            server.request({c.method, c.target, c.body, {{"Content-Type", "application/json"}}});
        EXPECT_EQ(a.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(a.body, c.answer) << c.target << " " << c.body;
    }
    // Job 1 exists, so the 401 shows that the token is checked before any job is given out.
    for (const char* target : {"/api/jobs", "/api/jobs/1"}) {
        EXPECT_EQ(server.get(target, false).status, 401u) << target;
    }
    EXPECT_EQ(server.post("/api/jobs/1/retry", "", false).status, 401u);
    EXPECT_EQ(server.post("/api/media/ingest", R"({"url":"u","idea":"i"})", false).status, 401u);
}

TEST(JobsRoutes, AFailedAudioExtractionFallsBackToTranscription) {
    ServerProcess server;
    auto up = uploadVideo(server, "Video Idea");
    ASSERT_EQ(up.status, 200u) << up.body;
    // On a fresh server the upload queues job 1, the audio extraction, and job 2, the thumbnail.
    // The ids used below depend on that order.
    EXPECT_EQ(up.json().at("queued_jobs"), json::parse("[1,2]"));
    const std::string stored =
        (server.appDir() / "MEDIA" / "Video Idea" / "original" / "clip.mp4").string();

    // The real ffmpeg cannot read the upload, which is not a video.
    const std::string error = text(finishedJob(server, 1).at("error"));
    EXPECT_EQ(error.rfind("Bad state: ffmpeg extract_audio failed (rc=", 0), 0u) << error;
    // Asked once, without polling: the fallback has to be in the queue by the time job 1 reads as
    // failed.
    auto fallback = server.get("/api/jobs/3");
    ASSERT_EQ(fallback.status, 200u);
    EXPECT_EQ(fallback.json().at("type"), "transcribe");
    EXPECT_EQ(fallback.json().at("idea"), "Video Idea");
    // The fallback gets the stored video itself as its source, since there is no extracted audio
    // to work on. The expected text is built with toJson so that the path is escaped as JSON.
    EXPECT_EQ(text(fallback.json().at("params")), zephra::toJson(json::object{{"source", stored}}));
    EXPECT_NE(
        server.console().find("extract_audio failed, falling back: transcribe video directly"),
        std::string::npos);
    // The thumbnail failing has no fallback.
    EXPECT_EQ(finishedJob(server, 2).at("status"), "failed");
    // Job 2 has finished by now and job 3 is the fallback, so a job 4 could only mean that the
    // thumbnail's failure had queued something too.
    EXPECT_EQ(server.get("/api/jobs/4").status, 404u);
}

TEST(JobsRoutes, NoFallbackWhenTranscriptionIsOff) {
    ServerProcess::Options options;
    // This one setting is the difference from the test above, where the failed extraction led to a
    // third job.
    options.configJson = R"({"auto_transcribe": false})";
    ServerProcess server(options);
    ASSERT_EQ(uploadVideo(server, "V").status, 200u);
    EXPECT_EQ(finishedJob(server, 1).at("status"), "failed");
    EXPECT_EQ(finishedJob(server, 2).at("status"), "failed");
    // Counted after both jobs have failed; any earlier, a missing third job would prove nothing.
    EXPECT_EQ(server.get("/api/jobs").json().as_array().size(), 2u);
}

TEST(JobsRoutes, JobsInterruptedByAStopCanBeRetriedAfterTheRestart) {
    // Declared outside the blocks so that both servers work on the same folder, and with it on the
    // same database file.
    TempDir dir;
    const fs::path app = dir.path() / "app";
    {
        ServerProcess first(app, {});
        first.post("/api/media/ingest", R"({"url":"u","idea":"Interrupted"})");
        first.post("/api/media/ingest", R"({"url":"v","idea":"Waiting"})");
        // The server must be down before the row is edited, so that its worker cannot change job 1
        // in between.
        first.stop();
    }
    {
        // As if the process had died while job 1 ran.
        SQLite::Database db((app / "zephrahold_jobs.db").string(), SQLite::OPEN_READWRITE);
        // Sets the row to "running" whatever state the stop left it in. The block closes the
        // database before the second server opens it.
        db.exec("UPDATE jobs SET status = 'running', started_at = datetime('now') WHERE id = 1");
    }
    ServerProcess second(app, {});
    auto job = second.get("/api/jobs/1").json();
    // Nothing is polled here: the second server must have turned the leftover "running" into
    // "failed" while starting, and that state is what permits the retry.
    EXPECT_EQ(job.at("status"), "failed");
    EXPECT_EQ(job.at("error"), "Interrupted by server restart");
    EXPECT_NE(second.console().find("Job #1 failed: Interrupted by server restart"),
              std::string::npos);
    auto retry = second.post("/api/jobs/1/retry", "");
    EXPECT_EQ(retry.status, 200u);
    // Ids go on across the restart: 1 and 2 are in the database, so the new job is 3.
    EXPECT_EQ(retry.json().at("new_job_id"), 3);
}

TEST(JobsRoutes, WithoutAQueueTheRoutesSaySo) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    // SQLite cannot open a folder as a database file, so the queue's start fails while the rest of
    // the server comes up. The call also creates the application folder itself.
    fs::create_directories(app / "zephrahold_jobs.db");  // a folder where the database belongs
    ServerProcess server(app, {});
    EXPECT_NE(server.console().find("\n[--] Job queue init failed: "), std::string::npos)
        << server.console();
    EXPECT_EQ(server.console().find("Worker started"), std::string::npos);
    // Reading answers as if there were no jobs; a retry and the event stream, which need the queue
    // itself, answer 503.
    EXPECT_EQ(server.get("/api/jobs").body, "[]");
    EXPECT_EQ(server.get("/api/jobs/1").body, R"({"error":"Job not found"})");
    auto retry = server.post("/api/jobs/1/retry", "");
    EXPECT_EQ(retry.status, 503u);
    EXPECT_EQ(retry.body, R"({"error":"Job queue not available"})");
    auto events = server.get("/api/events");
    EXPECT_EQ(events.status, 503u);
    EXPECT_EQ(events.body, R"({"error":"Job queue not available"})");
    // The answer keeps its usual form, and the null job_id is what shows that no job was made.
    EXPECT_EQ(server.post("/api/media/ingest", R"({"url":"u","idea":"i"})").body,
              R"({"status":"queued","job_id":null})");
    auto up = uploadVideo(server, "NoQueue");
    EXPECT_EQ(up.status, 200u);
    // The upload still succeeds. The key is left out altogether, not sent as an empty list.
    EXPECT_FALSE(up.json().as_object().contains("queued_jobs"));
    EXPECT_EQ(server.stop(), 0);
    // No worker was started, so the shutdown must not report one as stopped.
    EXPECT_EQ(server.console().find("Worker stopped"), std::string::npos);
}
