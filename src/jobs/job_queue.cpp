/*
 * Keeps the jobs in a SQLite table and works through them one at a time on the executor's loop.
 * enqueue() inserts a row, and a timer tick picks the queued row with the lowest id, marks it
 * running, awaits its processor and stores the outcome. A success may enqueue follow-up jobs, a
 * failure may enqueue a fallback. Each of these steps writes the row first and then hands an event
 * to the registered sinks, so a sink that reads the table finds the announced state. Once
 * stopWorker() has closed the database, calls that need it throw BadState.
 */
#include "jobs/job_queue.h"

#include "core/sqlite_db.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/errors.h"
#include "core/json_util.h"
#include "core/log.h"
#include "jobs/job_chaining.h"
#include "jobs/job_failure.h"
#include "jobs/job_types.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

void log(std::string_view message) {
    moduleLog("media_worker", message);
}

// AUTOINCREMENT never reuses an id, so ordering by id is ordering by enqueue time. The 'queued'
// default matters: enqueue() names no status and relies on it.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS jobs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "type TEXT NOT NULL, "
    "idea TEXT NOT NULL, "
    "status TEXT DEFAULT 'queued', "
    "params TEXT, "
    "result TEXT, "
    "error TEXT, "
    "created_at TEXT DEFAULT (datetime('now')), "
    "started_at TEXT, "
    "completed_at TEXT)";

}  // namespace

JobQueue::JobQueue(asio::any_io_executor executor, AppConfig& config, ideas::IdeaStore& ideas,
                   std::filesystem::path dbPath, ToolResolver& resolver, ProcessorTable processors)
    : executor_(executor),
      config_(config),
      ideas_(ideas),
      dbPath_(std::move(dbPath)),
      resolver_(resolver),
      processors_(std::move(processors)),
      timer_(executor),
      alive_(std::make_shared<bool>(true)) {
    // Every status change is a commit on the server loop; with NORMAL sync in WAL mode a commit
    // needs no flush to disk.
    db_ = openDatabase(dbPath_, {.synchronousNormal = true});
    _initDb();
    // Must follow _initDb(), which creates the table it queries, and precede any tick: at this
    // point a 'running' row cannot belong to this queue.
    _failInterruptedJobs();
}

JobQueue::~JobQueue() {
    *alive_ = false;
    // Sinks may outlive the queue. Detaching drops their callback, so a later close() does not
    // call into a destroyed object.
    for (JobEventSink* sink : listeners_) {
        if (sink) sink->detach();
    }
}

void JobQueue::_initDb() {
    auto& db = _database();
    db.exec(kCreateTable);
    // The tools' full output of a failure, kept apart from its one-sentence error; databases made
    // before it get the column here.
    bool hasDetails = false;
    SQLite::Statement columns(db, "PRAGMA table_info(jobs)");
    while (columns.executeStep()) {
        if (columns.getColumn(1).getString() == "details") hasDetails = true;
    }
    if (!hasDetails) db.exec("ALTER TABLE jobs ADD COLUMN details TEXT");
}

void JobQueue::_failInterruptedJobs() {
    auto& db = _database();
    std::vector<std::int64_t> ids;
    // The ids are collected before the updates, so the table is not modified while the select is
    // still stepping through it.
    SQLite::Statement select(db, "SELECT id FROM jobs WHERE status = 'running' ORDER BY id ASC");
    while (select.executeStep()) ids.push_back(select.getColumn(0).getInt64());
    for (std::int64_t id : ids) {
        SQLite::Statement update(db,
                                 "UPDATE jobs SET status = 'failed', error = ?, "
                                 "completed_at = datetime('now') WHERE id = ?");
        update.bind(1, std::string(kInterruptedError));
        update.bind(2, id);
        update.exec();
        log(fmt::format("Job #{} failed: {}", id, kInterruptedError));
    }
}

// Single access point to the connection, which turns use after stopWorker() into an exception
// instead of a null dereference.
SQLite::Database& JobQueue::_database() {
    if (!db_) throw BadState("The job database is closed");
    return *db_;
}

std::int64_t JobQueue::enqueue(std::string_view type, std::string_view idea,
                               const json::object& params) {
    auto& db = _database();
    SQLite::Statement insert(db, "INSERT INTO jobs (type, idea, params) VALUES (?, ?, ?)");
    insert.bind(1, std::string(type));
    insert.bind(2, std::string(idea));
    insert.bind(3, toJson(params));
    insert.exec();
    // Read straight after the insert: a sink reacting to the event below could enqueue again and
    // change the last row id.
    const std::int64_t id = db.getLastInsertRowid();
    log(fmt::format("Enqueued job #{}: type={} idea={}", id, type, idea));
    _notify(enqueuedEvent(id, type, idea));
    return id;
}

void JobQueue::startWorker() {
    if (workerRunning_) return;
    workerRunning_ = true;
    asio::co_spawn(executor_, _tickLoop(alive_), asio::detached);
    log("Worker started");
}

void JobQueue::stopWorker() {
    workerRunning_ = false;
    // Ends the pending wait with an error code, which makes _tickLoop return.
    timer_.cancel();
    db_.reset();
    log("Worker stopped");
}

// Holds its own reference to the flag, because the loop can wake after the queue is destroyed. The
// first tick comes one full period after the start.
asio::awaitable<void> JobQueue::_tickLoop(std::shared_ptr<bool> alive) {
    while (*alive && workerRunning_) {
        timer_.expires_after(kTickPeriod);
        auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        // *alive has to be tested first: when it is false, workerRunning_ no longer exists.
        if (!*alive || ec || !workerRunning_) co_return;
        // Ticks keep coming while a job runs; _processNext returns at once when busy.
        asio::co_spawn(executor_, _processNext(), asio::detached);
    }
}

asio::awaitable<void> JobQueue::_processNext() {
    // Everything runs on one loop, so a plain flag is enough to keep a second job from starting
    // while the first is suspended in its processor.
    if (busy_) co_return;
    busy_ = true;
    try {
        std::optional<JobRecord> next;
        {
            // The inner scope finalizes the select before the job runs; otherwise the statement
            // would stay open across the whole co_await.
            SQLite::Statement select(
                _database(), "SELECT * FROM jobs WHERE status = 'queued' ORDER BY id ASC LIMIT 1");
            if (select.executeStep()) next = JobRecord::fromRow(select);
        }
        if (next) co_await _runJob(*next);
    } catch (const std::exception& e) {
        // Processor failures are handled in _runJob. What arrives here comes from the bookkeeping
        // around it, such as BadState when the database was closed while the job ran.
        log("Worker error: " + failureText(e));
    }
    busy_ = false;
}

asio::awaitable<void> JobQueue::_runJob(const JobRecord& job) {
    const std::int64_t id = job.id;
    log(fmt::format("Running job #{}: type={} idea={}", id, job.type, job.idea));
    _markRunning(id);

    auto processor = processors_.find(job.type);
    // A type outside the known list still runs if the table has a processor for it. With neither,
    // the job fails here and no fallback is considered.
    if (processor == processors_.end() && !isKnownJobType(job.type)) {
        _markFailed(id, "Unknown job type: " + job.type, std::nullopt);
        co_return;
    }

    // Declared outside the try because fallbackJobs() reads it after a failure; it stays empty
    // when decoding the params is what failed.
    json::object params;
    // Optional, so that a processor returning an empty object still counts as success.
    std::optional<json::object> result;
    std::string error;
    std::optional<std::string> details;
    try {
        params = job.paramsObject();
        if (processor == processors_.end()) {
            // Thrown inside the try, so a known type without a processor takes the ordinary
            // failure path, fallback included.
            throw BadState(fmt::format("The {} processor is not available", job.type));
        }
        result = co_await processor->second(*this, job.idea, params);
    } catch (const JobFailure& failure) {
        error = failure.what();
        details = failure.details();
    } catch (...) {
        error = failureText(std::current_exception());
    }

    if (result) {
        // Outside the try: an error while saving the result is not recorded as a failure of the
        // job. Marking before chaining makes sinks see "done" ahead of the follow-ups' "enqueued".
        _markDone(id, *result);
        _chainNext(job.type, job.idea, *result);
        co_return;
    }
    _markFailed(id, error, details);
    // The failed job keeps its status; the fallback is a new job with its own id and the same
    // idea.
    for (const auto& next : fallbackJobs(job.type, params, config_.autoTranscribe())) {
        log("extract_audio failed, falling back: transcribe video directly");
        enqueue(next.type, job.idea, next.params);
    }
}

void JobQueue::_markRunning(std::int64_t id) {
    SQLite::Statement update(
        _database(),
        "UPDATE jobs SET status = 'running', started_at = datetime('now') WHERE id = ?");
    update.bind(1, id);
    update.exec();
    _notify(runningEvent(id));
}

void JobQueue::_markDone(std::int64_t id, const json::object& result) {
    SQLite::Statement update(_database(),
                             "UPDATE jobs SET status = 'done', result = ?, "
                             "completed_at = datetime('now') WHERE id = ?");
    update.bind(1, toJson(result));
    update.bind(2, id);
    update.exec();
    log(fmt::format("Job #{} completed", id));
    _notify(doneEvent(id, result));
}

void JobQueue::_markFailed(std::int64_t id, const std::string& error,
                           const std::optional<std::string>& details) {
    SQLite::Statement update(_database(),
                             "UPDATE jobs SET status = 'failed', error = ?, details = ?, "
                             "completed_at = datetime('now') WHERE id = ?");
    update.bind(1, error);
    if (details) {
        update.bind(2, *details);
    } else {
        // bind with only an index stores NULL, which keeps "no details" distinct from empty
        // output.
        update.bind(2);
    }
    update.bind(3, id);
    update.exec();
    log(fmt::format("Job #{} failed: {}", id, error));
    _notify(failedEvent(id, error));
}

void JobQueue::_chainNext(const std::string& type, const std::string& idea,
                          const json::object& result) {
    // Settings are read anew for each finished job, so a configuration change applies from the
    // next completion.
    for (const auto& next : followUpJobs(type, result, ChainSettings::from(config_))) {
        enqueue(next.type, idea, next.params);
    }
}

void JobQueue::addSink(JobEventSink& sink) {
    if (sink.closed()) return;
    // The size before push_back is the index the sink is about to get; _removeListener depends on
    // the two matching.
    sink.setSlot(listeners_.size());
    sink.attach([this, s = &sink] { _removeListener(s); });
    listeners_.push_back(&sink);
}

size_t JobQueue::listenerCount() const {
    return listeners_.size() - closedListeners_;
}

// Empties the slot instead of erasing it, so the other sinks' slot numbers stay valid and removal
// takes constant time.
void JobQueue::_removeListener(JobEventSink* sink) {
    listeners_[sink->slot()] = nullptr;
    ++closedListeners_;
    // With 4 slots, the first close leaves the list alone (2 < 4) and the second compacts it (4 >=
    // 4). During a fan-out this waits for _notify.
    if (!notifying_ && closedListeners_ * 2 >= listeners_.size()) _compactListeners();
}

// Works in place and keeps arrival order: kept never runs ahead of the element being read. Each
// moved sink must learn its new slot.
void JobQueue::_compactListeners() {
    std::size_t kept = 0;
    for (JobEventSink* sink : listeners_) {
        if (!sink) continue;
        sink->setSlot(kept);
        listeners_[kept++] = sink;
    }
    listeners_.resize(kept);
    closedListeners_ = 0;
}

void JobQueue::_notify(const JobEvent& event) {
    // By index: a listener that overflows (or a stream whose client has gone) closes during the
    // loop and empties its slot; the list is compacted only after it.
    notifying_ = true;
    // Fixed before the loop, so a sink added during delivery starts with the next event.
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (JobEventSink* sink = listeners_[i]) sink->deliver(event);
    }
    notifying_ = false;
    // The first test skips the call when nothing has closed; with an empty list the second alone
    // would hold (0 >= 0).
    if (closedListeners_ > 0 && closedListeners_ * 2 >= listeners_.size()) _compactListeners();
}

std::vector<JobRecord> JobQueue::getJobs() {
    SQLite::Statement select(_database(), "SELECT * FROM jobs ORDER BY id DESC LIMIT ?");
    select.bind(1, kListLimit);
    std::vector<JobRecord> jobs;
    while (select.executeStep()) jobs.push_back(JobRecord::fromRow(select));
    return jobs;
}

std::vector<JobRecord> JobQueue::getDoneJobs(std::string_view type, std::string_view idea) {
    SQLite::Statement select(_database(),
                             "SELECT * FROM jobs WHERE type = ? AND idea = ? AND status = 'done' "
                             "ORDER BY id DESC");
    select.bind(1, std::string(type));
    select.bind(2, std::string(idea));
    std::vector<JobRecord> jobs;
    while (select.executeStep()) jobs.push_back(JobRecord::fromRow(select));
    return jobs;
}

std::optional<JobRecord> JobQueue::getJob(std::int64_t id) {
    SQLite::Statement select(_database(), "SELECT * FROM jobs WHERE id = ?");
    select.bind(1, id);
    if (!select.executeStep()) return std::nullopt;
    return JobRecord::fromRow(select);
}

std::int64_t JobQueue::retryJob(std::int64_t id) {
    auto job = getJob(id);
    if (!job) throw std::invalid_argument(fmt::format("Job {} not found", id));
    // A NULL status is reported as "null" and refused like any other status except failed.
    const std::string status = job->status.value_or("null");
    if (status != toText(JobStatus::Failed)) {
        throw BadState(fmt::format("Job {} is not failed (status={})", id, status));
    }
    // The old row stays failed. Null params become an empty object in the copy, and params that do
    // not decode to an object throw before anything is inserted.
    return enqueue(job->type, job->idea, job->paramsObject());
}

}  // namespace zephra
