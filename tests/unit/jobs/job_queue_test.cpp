// The job queue on a real SQLite file, driven tick by tick on a real io_context with processors
// supplied by the test.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>

#include "core/errors.h"
#include "core/json_util.h"
#include "jobs/job_queue.h"
#include "support/temp_dir.h"

using namespace zephra;
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Records what the queue announces; with a limit it closes itself on that many events, in the
// middle of a delivery.
class RecordingSink : public JobEventSink {
  public:
    explicit RecordingSink(size_t limit = SIZE_MAX) : limit_(limit) {}
    // The event is stored before the limit is checked, so the one that triggers the close is kept.
    // The limit counts what has piled up since the last take(), which empties the list, and not
    // the total over the sink's life.
    void deliver(const JobEvent& event) override {
        events_.push_back(event->json);
        if (events_.size() >= limit_) close();
    }
    std::vector<std::string> take() { return std::exchange(events_, {}); }

  private:
    size_t limit_;
    std::vector<std::string> events_;
};

json::object obj(std::string_view text) {
    return parseJson(text).as_object();
}

// The text is captured by value because the processor outlives this call. A coroutine lambda reads
// its captures from the lambda object, not from its own frame, so the stored processor has to stay
// alive until the coroutine ends.
JobProcessor returns(std::string result) {
    return
        [result](JobQueue&, const std::string&,
                 const json::object&) -> asio::awaitable<json::object> { co_return obj(result); };
}

template <class E, class... Args>
JobProcessor throws(Args... args) {
    return
        [=](JobQueue&, const std::string&, const json::object&) -> asio::awaitable<json::object> {
            throw E(args...);
            // Not reached, but it makes the lambda a coroutine. Without it the body would be a
            // plain function that throws as soon as it is called, before there is an awaitable to
            // wait on.
            co_return json::object{};
        };
}

// A test builds its queue with open(), drives it by hand with tick() and checks rows and events in
// between. Configuration and database are files, so closing the queue and calling open() again
// stands for a server restart.
class JobQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeConfig(R"({"server":{"auth_token":"t"}})");
        resolver_ = std::make_unique<ToolResolver>(dir_.path());
        // Every commit is flushed to disk; on a RAM file system the tests need not wait for that.
        std::string tmpl = std::filesystem::is_directory("/dev/shm")
                               ? "/dev/shm/zephra-jobs-XXXXXX"
                               : (dir_.path() / "db-XXXXXX").string();
        // mkdtemp overwrites the X's in tmpl with the name it picked, so dbDir_ can only be set
        // after it. A failed ASSERT in SetUp skips the test body.
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        dbDir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The test's locals, its queue among them, are gone before TearDown runs. The error_code
        // overload keeps a failed removal from throwing.
        std::filesystem::remove_all(dbDir_, ec);
    }

    // Replaces the config and the idea store as a pair, since the store is built on the config. A
    // queue opened earlier was given the old ones, so a test that changes settings calls open()
    // again afterwards.
    void writeConfig(const std::string& json) {
        dir_.write("zephrahold_config.json", json);
        config_ = std::make_unique<AppConfig>(dir_.path());
        config_->load();
        ideas_ = std::make_unique<ideas::IdeaStore>(*config_, dir_.path(), dir_.path());
    }

    // The database path is the same on each call within a test, so a second open() finds the rows
    // of the first.
    std::unique_ptr<JobQueue> open(ProcessorTable table = {}) {
        return std::make_unique<JobQueue>(io_.get_executor(), *config_, *ideas_, dbPath(),
                                          *resolver_, std::move(table));
    }
    std::filesystem::path dbPath() const { return dbDir_ / "zephrahold_jobs.db"; }

    // Runs everything that is ready on the loop (nothing here waits on time).
    void settle() {
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing, so each pass restarts it first. poll() does not block: a job held on a timer
        // stays suspended and control returns to the test.
        io_.restart();
        io_.poll();
    }
    // One worker tick, run until it is finished or waits.
    void tick(JobQueue& queue) {
        // detached drops whatever the coroutine ends with, an exception included, so a test sees
        // the outcome only in the rows, the events and busy().
        asio::co_spawn(io_, queue._processNext(), asio::detached);
        settle();
    }
    // The events a sink has received since the last look, as compact JSON.
    static std::vector<std::string> drain(RecordingSink& sink) { return sink.take(); }
    // A sink registered with the queue.
    static std::unique_ptr<RecordingSink> listen(JobQueue& queue, size_t limit = SIZE_MAX) {
        // The caller owns the sink and the queue is handed a reference, so the tests declare the
        // queue first and the sink dies before it.
        auto sink = std::make_unique<RecordingSink>(limit);
        queue.addSink(*sink);
        return sink;
    }

    test::TempDir dir_;
    std::filesystem::path dbDir_;
    asio::io_context io_;
    std::unique_ptr<AppConfig> config_;
    std::unique_ptr<ideas::IdeaStore> ideas_;
    std::unique_ptr<ToolResolver> resolver_;
};

}  // namespace

TEST_F(JobQueueTest, EnqueueStoresTheRowAndAnnouncesIt) {
    auto queue = open();
    auto listener = listen(*queue);
    EXPECT_EQ(
        queue->enqueue("download", "My Idea", obj(R"({"url":"https://x/v","quality":"best"})")), 1);
    // An unknown type is accepted here; it fails only when a tick picks it up.
    EXPECT_EQ(queue->enqueue("anything", "Other", {}), 2);

    const auto job = queue->getJob(1);
    ASSERT_TRUE(job);
    const json::object record = job->toJson();
    std::vector<std::string> keys;
    for (const auto& kv : record) keys.emplace_back(kv.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "type", "idea", "status", "params", "result", "error",
                                        "created_at", "started_at", "completed_at", "details"}));
    EXPECT_EQ(record.at("status"), "queued");
    EXPECT_EQ(record.at("params"), R"({"url":"https://x/v","quality":"best"})");
    EXPECT_TRUE(record.at("result").is_null());
    EXPECT_TRUE(record.at("error").is_null());
    EXPECT_TRUE(record.at("started_at").is_null());
    EXPECT_TRUE(std::regex_match(std::string(record.at("created_at").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(queue->getJob(2)->params, "{}");
    EXPECT_FALSE(queue->getJob(3));

    // The loop has not run in this test, so enqueue() itself delivers the events before it
    // returns.
    EXPECT_EQ(drain(*listener),
              (std::vector<std::string>{
                  R"({"event":"enqueued","job_id":1,"type":"download","idea":"My Idea"})",
                  R"({"event":"enqueued","job_id":2,"type":"anything","idea":"Other"})"}));
}

TEST_F(JobQueueTest, RunsTheOldestJobRecordsTheResultAndChainsInOrder) {
    ProcessorTable table;
    table["download"] = returns(R"({"file":"/m/A/original/v.webm","thumbnail_grabbed":false})");
    auto queue = open(std::move(table));
    queue->enqueue("download", "A", obj(R"({"url":"u"})"));
    queue->enqueue("mystery", "B", {});
    // Registered after the two enqueues, so their events are missing from the list below.
    auto listener = listen(*queue);

    tick(*queue);
    const auto done = queue->getJob(1);
    EXPECT_EQ(done->status, "done");
    EXPECT_EQ(done->result, R"({"file":"/m/A/original/v.webm","thumbnail_grabbed":false})");
    EXPECT_TRUE(done->startedAt && done->completedAt);
    EXPECT_FALSE(done->error);
    EXPECT_EQ(queue->getJob(2)->status, "queued");
    // Id 2 is taken by the mystery job, so the follow-ups get 3 and 4, audio first. They are
    // announced after the done event.
    EXPECT_EQ(queue->getJob(3)->type, "extract_audio");
    EXPECT_EQ(queue->getJob(3)->idea, "A");
    EXPECT_EQ(queue->getJob(3)->params, R"({"source":"/m/A/original/v.webm"})");
    EXPECT_EQ(queue->getJob(4)->type, "thumbnail");
    EXPECT_EQ(
        drain(*listener),
        (std::vector<std::string>{
            R"({"event":"running","job_id":1})",
            R"({"event":"done","job_id":1,"result":{"file":"/m/A/original/v.webm","thumbnail_grabbed":false}})",
            R"({"event":"enqueued","job_id":3,"type":"extract_audio","idea":"A"})",
            R"({"event":"enqueued","job_id":4,"type":"thumbnail","idea":"A"})"}));

    // Ids, not insertion time, decide the order (all these rows share one second).
    tick(*queue);
    // The mystery type has no processor, so its failure proves that the tick took job 2 and not
    // one of the newer follow-ups.
    EXPECT_EQ(queue->getJob(2)->status, "failed");
    EXPECT_EQ(queue->getJob(3)->status, "queued");
}

TEST_F(JobQueueTest, FailureTextsReachTheRecordAndTheEvent) {
    struct Case {
        const char* type;
        JobProcessor processor;
        const char* error;
    };
    const Case cases[] = {
        {"p_arg", throws<std::invalid_argument>("Missing 'url'"),
         "Invalid argument(s): Missing 'url'"},
        {"p_state", throws<BadState>("yt-dlp not found"), "Bad state: yt-dlp not found"},
        {"p_file", throws<FileError>("PathNotFound", "Cannot open file", "/m/A/x.mp4"),
         "PathNotFound: Cannot open file, path = '/m/A/x.mp4'"},
        {"p_other", throws<std::runtime_error>("Connection refused"), "Connection refused"},
    };
    ProcessorTable table;
    for (const auto& c : cases) table[c.type] = c.processor;
    auto queue = open(std::move(table));
    auto listener = listen(*queue);
    for (const auto& c : cases) {
        const auto id = queue->enqueue(c.type, "I", {});
        // Throws away the enqueued event, so that running and failed remain and events[1] is the
        // failure.
        drain(*listener);
        tick(*queue);
        const auto job = queue->getJob(id);
        EXPECT_EQ(job->status, "failed") << c.type;
        EXPECT_EQ(job->error, c.error) << c.type;
        EXPECT_FALSE(job->result);
        const auto events = drain(*listener);
        ASSERT_EQ(events.size(), 2u) << c.type;
        EXPECT_EQ(parseJson(events[1]).at("error"), c.error);
    }
}

// Two failures that must stay apart: mystery is no type at all, while thumbnail is a known type
// that this table leaves out.
TEST_F(JobQueueTest, UnknownTypesAndMissingProcessorsFail) {
    ProcessorTable table;
    table["transcribe"] = returns(R"({"file":"/t.txt"})");
    auto queue = open(std::move(table));
    auto listener = listen(*queue);
    queue->enqueue("mystery", "I", obj(R"({"file":"/m/v.mp4"})"));
    queue->enqueue("thumbnail", "I", obj(R"({"source":"/m/v.mp4"})"));
    drain(*listener);

    tick(*queue);
    EXPECT_EQ(drain(*listener),
              (std::vector<std::string>{
                  R"({"event":"running","job_id":1})",
                  R"({"event":"failed","job_id":1,"error":"Unknown job type: mystery"})"}));
    tick(*queue);
    EXPECT_EQ(queue->getJob(2)->error, "Bad state: The thumbnail processor is not available");
    // Nothing was chained from either.
    EXPECT_EQ(queue->getJobs().size(), 2u);
}

TEST_F(JobQueueTest, AFailedExtractionFallsBackToTranscribingTheVideo) {
    const std::string video = dir_.write("MEDIA/A/original/v.mp4", "video bytes").string();
    ProcessorTable table;
    table["extract_audio"] = throws<BadState>("ffmpeg failed");
    auto queue = open(std::move(table));
    json::object params;
    params["source"] = video;
    queue->enqueue("extract_audio", "A", params);
    tick(*queue);
    EXPECT_EQ(queue->getJob(1)->error, "Bad state: ffmpeg failed");
    ASSERT_TRUE(queue->getJob(2));
    EXPECT_EQ(queue->getJob(2)->type, "transcribe");
    EXPECT_EQ(queue->getJob(2)->idea, "A");
    EXPECT_EQ(queue->getJob(2)->params, toJson(params));

    // Transcription switched off (read when the job fails): no fallback.
    writeConfig(R"({"server":{"auth_token":"t"},"auto_transcribe":false})");
    queue.reset();
    // The queue is closed before its file is deleted. A fresh database starts again at id 1, and
    // the count below then holds only this run's jobs.
    std::filesystem::remove(dbPath());
    auto second = open({{"extract_audio", throws<BadState>("ffmpeg failed")}});
    second->enqueue("extract_audio", "A", params);
    tick(*second);
    EXPECT_EQ(second->getJob(1)->status, "failed");
    // Transcribe has no processor here, but a fallback would still show up as a second, queued
    // row.
    EXPECT_EQ(second->getJobs().size(), 1u);
}

TEST_F(JobQueueTest, OnlyOneJobRunsAtATime) {
    // An expiry of max does not come due by itself, so the job stays suspended until the test
    // cancels the timer.
    asio::steady_timer gate(io_, asio::steady_timer::time_point::max());
    int started = 0;
    ProcessorTable table;
    table["slow"] = [&](JobQueue&, const std::string&,
                        const json::object&) -> asio::awaitable<json::object> {
        ++started;
        // as_tuple hands the cancellation back as a value. Without it the await would throw
        // operation_aborted and the job would end as failed instead of done.
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return json::object{{"ok", true}};
    };
    auto queue = open(std::move(table));
    queue->enqueue("slow", "A", {});
    queue->enqueue("slow", "B", {});

    tick(*queue);
    EXPECT_TRUE(queue->busy());
    EXPECT_EQ(queue->getJob(1)->status, "running");
    tick(*queue);  // a tick while busy returns at once
    EXPECT_EQ(started, 1);
    EXPECT_EQ(queue->getJob(2)->status, "queued");

    gate.cancel();
    // cancel() only makes the waiting job ready to resume; settle() runs it to its end. Job 2 is
    // still queued afterwards, because a finished job does not start the next one: that takes
    // another tick.
    settle();
    EXPECT_FALSE(queue->busy());
    EXPECT_EQ(queue->getJob(1)->status, "done");
    EXPECT_EQ(queue->getJob(2)->status, "queued");
    gate.expires_at(asio::steady_timer::time_point::max());
    tick(*queue);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(queue->getJob(2)->status, "running");
    gate.cancel();
    settle();
    EXPECT_EQ(queue->getJob(2)->status, "done");
}

TEST_F(JobQueueTest, RetryCopiesAFailedJobOnly) {
    ProcessorTable table;
    table["ok"] = returns("{}");
    table["bad"] = throws<std::runtime_error>("boom");
    auto queue = open(std::move(table));
    queue->enqueue("bad", "Idea", obj(R"({"source":"/x.mp4","n":1})"));
    queue->enqueue("ok", "Idea", {});
    queue->enqueue("ok", "Queued", {});
    // Two ticks leave job 1 failed, job 2 done and job 3 still queued, one row for each state
    // tested below.
    tick(*queue);
    tick(*queue);

    const auto newId = queue->retryJob(1);
    EXPECT_EQ(newId, 4);
    const auto copy = queue->getJob(4);
    EXPECT_EQ(copy->type, "bad");
    EXPECT_EQ(copy->idea, "Idea");
    EXPECT_EQ(copy->params, R"({"source":"/x.mp4","n":1})");
    EXPECT_EQ(copy->status, "queued");
    EXPECT_EQ(queue->getJob(1)->status, "failed");  // the old row stays as it was

    struct Case {
        std::int64_t id;
        const char* error;
    };
    const Case refused[] = {
        {2, "Bad state: Job 2 is not failed (status=done)"},
        {3, "Bad state: Job 3 is not failed (status=queued)"},
        {99, "Invalid argument(s): Job 99 not found"},
    };
    // The messages are compared through failureText, so the prefix also shows the kind of
    // exception: a bad state for a wrong status, an invalid argument for an unknown id.
    for (const auto& c : refused) {
        try {
            queue->retryJob(c.id);
            ADD_FAILURE() << "retry of " << c.id << " succeeded";
        } catch (const std::exception& e) {
            EXPECT_EQ(failureText(e), c.error);
        }
    }
}

TEST_F(JobQueueTest, JobsLeftRunningByADeadProcessAreFailedAtOpen) {
    {
        auto queue = open();
        queue->enqueue("download", "A", obj(R"({"url":"u"})"));
        queue->enqueue("download", "B", obj(R"({"url":"v"})"));
    }
    {
        // Writes the state a process leaves when it dies in mid-job, through a separate connection
        // while no queue is open.
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE jobs SET status = 'running', started_at = datetime('now') WHERE id = 1");
    }
    // No tick follows: opening the queue is what turns the running row into a failed one, and it
    // leaves the queued row alone.
    auto queue = open();
    const auto job = queue->getJob(1);
    EXPECT_EQ(job->status, "failed");
    EXPECT_EQ(job->error, "Interrupted by server restart");
    EXPECT_TRUE(job->completedAt);
    EXPECT_EQ(queue->getJob(2)->status, "queued");
    EXPECT_EQ(queue->retryJob(1), 3);
    // Ids are never reused, even after the newest row is gone.
    {
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM jobs WHERE id = 3");
    }
    // With row 3 deleted the highest id left is 2, so an id derived from the remaining rows would
    // be 3 again; 4 shows that used ids are remembered.
    EXPECT_EQ(queue->enqueue("x", "y", {}), 4);
}

TEST_F(JobQueueTest, ListsTheFiftyNewestJobsNewestFirst) {
    auto queue = open();
    for (int i = 0; i < 55; ++i) queue->enqueue("t", "I" + std::to_string(i), {});
    const auto jobs = queue->getJobs();
    ASSERT_EQ(jobs.size(), 50u);
    // Ids 55 down to 6 are 50 rows; the five oldest, 1 to 5, are cut.
    EXPECT_EQ(jobs.front().id, 55);
    EXPECT_EQ(jobs.back().id, 6);
}

TEST_F(JobQueueTest, NullParamsReachTheProcessorAsAnEmptyObject) {
    // A start value that no params could produce, so a processor that did not run is told from one
    // that got {}.
    std::string seen = "not called";
    ProcessorTable table;
    table["probe"] = [&](JobQueue&, const std::string&,
                         const json::object& p) -> asio::awaitable<json::object> {
        seen = toJson(p);
        co_return json::object{};
    };
    auto queue = open(std::move(table));
    {
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE);
        // Only type and idea are given, so params and status are left to the table's defaults. The
        // tick can pick the row up only because that status counts as queued.
        db.exec("INSERT INTO jobs (type, idea) VALUES ('probe', 'I')");
    }
    tick(*queue);
    EXPECT_EQ(seen, "{}");
    EXPECT_EQ(queue->getJob(1)->status, "done");
}

TEST_F(JobQueueTest, ListenersLeaveWithoutDisturbingTheOthers) {
    auto queue = open();
    constexpr size_t kLimit = 1024;
    auto stuck = listen(*queue, kLimit);
    auto a = listen(*queue);
    auto b = listen(*queue);
    EXPECT_EQ(queue->listenerCount(), 3u);

    // The first sink closes itself in the middle of a delivery, and the sinks after it still get
    // that event and the ones after it.
    for (size_t i = 0; i < kLimit; ++i) queue->enqueue("t", "I", {});
    EXPECT_TRUE(stuck->closed());
    EXPECT_EQ(drain(*a).size(), kLimit);
    EXPECT_EQ(drain(*b).size(), kLimit);
    queue->enqueue("t", "Last", {});
    EXPECT_EQ(queue->listenerCount(), 2u);
    // 1024 events and not 1025: the one that closed the sink is kept, and the one for Last is not
    // delivered.
    EXPECT_EQ(drain(*stuck).size(), kLimit) << "nothing after it closed";
    const auto lastA = drain(*a);
    const auto lastB = drain(*b);
    ASSERT_EQ(lastA.size(), 1u);
    EXPECT_EQ(lastA, lastB);
    EXPECT_NE(lastA[0].find(R"("idea":"Last")"), std::string::npos);

    a->close();
    EXPECT_EQ(queue->listenerCount(), 1u);
    b.reset();  // dropping a sink unregisters it too
    EXPECT_EQ(queue->listenerCount(), 0u);
    queue->enqueue("t", "After", {});  // no sink left to reach
}

TEST_F(JobQueueTest, StoppingMidJobLeavesItForTheNextStart) {
    asio::steady_timer gate(io_, asio::steady_timer::time_point::max());
    ProcessorTable table;
    table["slow"] = [&](JobQueue&, const std::string&,
                        const json::object&) -> asio::awaitable<json::object> {
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return json::object{};
    };
    auto queue = open(table);
    queue->enqueue("slow", "A", {});
    tick(*queue);
    queue->stopWorker();
    // stopWorker() has closed the database while job 1 is still suspended, so a new job can no
    // longer be stored.
    EXPECT_THROW(queue->enqueue("slow", "B", {}), BadState);
    gate.cancel();
    settle();  // the job ends after the database closed: logged, not recorded
    EXPECT_FALSE(queue->busy());

    auto reopened = open(table);
    // The row was still marked running in the file, so the second open treats it like a job of a
    // dead process: it is failed, not run again.
    EXPECT_EQ(reopened->getJob(1)->status, "failed");
    EXPECT_EQ(reopened->getJob(1)->error, "Interrupted by server restart");
}
