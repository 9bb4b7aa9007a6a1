// JobQueue: the persistent queue of media jobs in zephrahold_jobs.db and its worker. A 2-second
// tick on the server loop runs the oldest queued job through the processor table, records the
// outcome, enqueues the follow-up jobs and announces every change to the registered sinks.
#pragma once

#include <SQLiteCpp/Database.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "ideas/idea_store.h"
#include "jobs/job_event_sink.h"
#include "jobs/job_events.h"
#include "jobs/job_processors.h"
#include "jobs/job_record.h"
#include "tools/tool_resolver.h"

namespace zephra {

class PlatformFfmpeg;
class PlatformWhisper;
class PlatformYtdlp;
class SttService;

class JobQueue {
  public:
    static constexpr std::chrono::seconds kTickPeriod{2};
    static constexpr int kListLimit = 50;
    // The error of jobs that were running when the previous server process ended.
    static constexpr std::string_view kInterruptedError = "Interrupted by server restart";

    // Opens (creating when needed) the database and its table; jobs left "running" by a process
    // that ended are marked failed so they can be retried. Throws when the database cannot be
    // opened.
    JobQueue(boost::asio::any_io_executor executor, AppConfig& config, ideas::IdeaStore& ideas,
             std::filesystem::path dbPath, ToolResolver& resolver,
             ProcessorTable processors = builtInProcessors());
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Inserts a queued job and announces it; returns its id. Neither type nor params are checked.
    std::int64_t enqueue(std::string_view type, std::string_view idea,
                         const boost::json::object& params);
    void startWorker();
    // Stops the tick and closes the database; a job still running cannot record its outcome and
    // is marked failed at the next start.
    void stopWorker();

    // Registers a sink for every event from now on; closing or destroying it unregisters it.
    void addSink(JobEventSink& sink);
    // Listeners and sinks still registered.
    size_t listenerCount() const;

    // The 50 newest jobs, newest first.
    std::vector<JobRecord> getJobs();
    std::optional<JobRecord> getJob(std::int64_t id);
    // Every job of this type for this idea that finished "done", newest first.
    std::vector<JobRecord> getDoneJobs(std::string_view type, std::string_view idea);
    // Enqueues a copy of a failed job; std::invalid_argument "Job {id} not found", BadState
    // "Job {id} is not failed (status={status})".
    std::int64_t retryJob(std::int64_t id);

    // One worker tick: runs the oldest queued job unless one is running already.
    boost::asio::awaitable<void> _processNext();
    bool busy() const { return busy_; }

    AppConfig& config() { return config_; }
    ideas::IdeaStore& ideas() { return ideas_; }
    ToolResolver& resolver() { return resolver_; }

    // Collaborators attached by server start-up; each may stay absent (the processors then fall
    // back to the command-line programs).
    void setSttService(SttService* stt) { stt_ = stt; }
    void setFfmpeg(PlatformFfmpeg* ffmpeg) { ffmpeg_ = ffmpeg; }
    void setWhisper(PlatformWhisper* whisper) { whisper_ = whisper; }
    void setYtdlp(PlatformYtdlp* ytdlp) { ytdlp_ = ytdlp; }
    SttService* sttService() { return stt_; }
    PlatformFfmpeg* ffmpeg() { return ffmpeg_; }
    PlatformWhisper* whisper() { return whisper_; }
    PlatformYtdlp* ytdlp() { return ytdlp_; }

  private:
    void _initDb();
    void _failInterruptedJobs();
    SQLite::Database& _database();
    boost::asio::awaitable<void> _tickLoop(std::shared_ptr<bool> alive);
    boost::asio::awaitable<void> _runJob(const JobRecord& job);
    void _markRunning(std::int64_t id);
    void _markDone(std::int64_t id, const boost::json::object& result);
    void _markFailed(std::int64_t id, const std::string& error,
                     const std::optional<std::string>& details);
    void _chainNext(const std::string& type, const std::string& idea,
                    const boost::json::object& result);
    void _notify(const JobEvent& event);
    void _removeListener(JobEventSink* sink);
    void _compactListeners();

    boost::asio::any_io_executor executor_;
    AppConfig& config_;
    ideas::IdeaStore& ideas_;
    std::filesystem::path dbPath_;
    ToolResolver& resolver_;
    ProcessorTable processors_;
    std::unique_ptr<SQLite::Database> db_;
    boost::asio::steady_timer timer_;
    std::shared_ptr<bool> alive_;
    bool workerRunning_ = false;
    bool busy_ = false;
    // Listeners in order of arrival, each knowing its slot. One that closes leaves an empty slot
    // until the list is compacted (when empty ones make up half of it), so many streams ending
    // at once cost linear time. The fan-out only reads the sinks' memory.
    std::vector<JobEventSink*> listeners_;
    std::size_t closedListeners_ = 0;
    bool notifying_ = false;
    SttService* stt_ = nullptr;
    PlatformFfmpeg* ffmpeg_ = nullptr;
    PlatformWhisper* whisper_ = nullptr;
    PlatformYtdlp* ytdlp_ = nullptr;
};

}  // namespace zephra
