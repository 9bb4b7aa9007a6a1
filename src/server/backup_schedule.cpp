/*
 * Writes backup archives on a timer or on demand and remembers how the last one ended. The
 * constructor loads the saved outcome, then start() spawns tick(), which reads the settings each
 * round and spawns backUp() when one is due; runNow() spawns the same coroutine. backUp() sets
 * running_, writes the archive on a worker thread and passes the outcome to finish(), which prunes
 * old archives, updates last_ and clears running_. stop() ends the loop, and cancel_ is how it
 * reaches a backup in progress.
 */
#include "server/backup_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "backup/backup.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/offload.h"
#include "core/text.h"
#include "core/time_format.h"

namespace zephra {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStatusFile = "backup_status.json";
// Prefix and suffix both build a name and recognise it again. After a change here, prune() no
// longer counts or removes archives written under the old name.
constexpr std::string_view kPrefix = "zephrahold-backup-";
constexpr std::string_view kSuffix = ".tar.zst";

// Uses UTC and zero-padded fields of fixed width, largest unit first (second 5 becomes 05), so
// that sorting names as text sorts them by time. prune() relies on this.
std::string archiveName(Clock::time_point t) {
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
    const std::time_t tt = Clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return fmt::format("{}{:04}{:02}{:02}-{:02}{:02}{:02}{}", kPrefix, tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kSuffix);
}

// The prefix has 18 characters and the suffix 8, so a name needs at least 27: something must stand
// between the two. Other files in the backup folder fail this test and are left alone by prune().
bool isArchiveName(const std::string& name) {
    return name.rfind(kPrefix, 0) == 0 && name.size() > kPrefix.size() + kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

BackupSettings BackupSettings::fromConfig(const AppConfig& config, const fs::path& appDir) {
    BackupSettings s;
    s.dir = appDir / "backups";
    const json::value* section = config.topLevel("backup");
    // A missing or null section means the defaults: no schedule, keep 7, folder "backups" under
    // the app folder. The same holds for each missing or null key below.
    if (!section || section->is_null()) return s;
    if (!section->is_object()) throw std::invalid_argument("The setting backup must be an object");
    const auto& o = section->get_object();
    if (const auto* v = o.if_contains("every_hours"); v && !v->is_null()) {
        if (!v->is_number() || v->to_number<double>() < 0)
            throw std::invalid_argument(
                "The setting backup.every_hours must be a number of hours, 0 or more");
        s.everyHours = v->to_number<double>();
    }
    if (const auto* v = o.if_contains("keep"); v && !v->is_null()) {
        // Only values held as a signed integer pass, so 7.0 is refused. The upper limit of 10000
        // also keeps the cast to int below from overflowing.
        if (!v->is_int64() || v->get_int64() < 1 || v->get_int64() > 10000)
            throw std::invalid_argument("The setting backup.keep must be a whole number from 1");
        s.keep = static_cast<int>(v->get_int64());
    }
    if (const auto* v = o.if_contains("dir"); v && !v->is_null()) {
        if (!v->is_string()) throw std::invalid_argument("The setting backup.dir must be text");
        if (!v->get_string().empty()) {
            const fs::path p(std::string(v->get_string()));
            // A relative folder is taken from the app folder, not from the process's working
            // directory.
            s.dir = p.is_absolute() ? p : appDir / p;
        }
    }
    return s;
}

BackupSchedule::BackupSchedule(asio::any_io_executor loop, const AppConfig& config, fs::path appDir,
                               fs::path dataDir)
    : loop_(loop),
      config_(config),
      appDir_(std::move(appDir)),
      dataDir_(std::move(dataDir)),
      timer_(loop) {
    // Must come before start(): without the last time, the first tick() would take a scheduled
    // backup as due at once after every restart.
    loadStatus();
}

BackupSchedule::~BackupSchedule() {
    stop();
}

BackupSettings BackupSchedule::settings() const {
    try {
        return BackupSettings::fromConfig(config_, appDir_);
    } catch (const std::exception&) {
        // With unreadable settings everyHours stays 0, so the schedule pauses, while runNow() can
        // still write into the default folder.
        BackupSettings off;
        off.dir = appDir_ / "backups";
        return off;
    }
}

void BackupSchedule::start() {
    asio::co_spawn(loop_, tick(), asio::detached);
}

void BackupSchedule::stop() {
    // A second call does nothing, so an explicit stop() followed by the destructor is fine.
    if (stopped_) return;
    stopped_ = true;
    // Set before join(), which would otherwise wait for the whole archive. The flag is atomic
    // because the worker thread gets a pointer to it.
    cancel_ = true;
    timer_.cancel();
    if (worker_) worker_->join();
}

asio::awaitable<void> BackupSchedule::tick() {
    while (!stopped_) {
        // Read anew each round, so a changed interval is picked up at the next wake-up, within 60
        // seconds.
        const auto s = settings();
        auto wait = std::chrono::seconds(60);
        if (s.everyHours > 0) {
            // The wait is a tenth of the interval, held between 1 and 60 seconds. For 0.05 hours,
            // every is 180 s and the wait 18 s; for 1 hour a tenth would be 360 s, so it becomes
            // 60 s.
            const auto every = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::duration<double, std::ratio<3600>>(s.everyHours));
            // Check a short interval often enough to keep to it.
            wait = std::clamp(every / 10, std::chrono::seconds(1), std::chrono::seconds(60));
            std::optional<Clock::time_point> lastTime;
            // The interval counts from the end of the last backup, manual or scheduled, successful
            // or failed. A failed one is therefore tried again only after a full interval.
            if (last_) lastTime = parseIsoUtc(last_->time);
            if (!running_ && (!lastTime || Clock::now() - *lastTime >= every))
                asio::co_spawn(loop_, backUp(), asio::detached);
        }
        timer_.expires_after(wait);
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Cancelling the timer completes the wait with an error, which ends the loop.
        if (ec) co_return;
    }
}

bool BackupSchedule::runNow() {
    if (running_ || stopped_) return false;
    asio::co_spawn(loop_, backUp(), asio::detached);
    return true;
}

namespace {

// The reason of a failure without the folders it happened in (answers show no server paths).
std::string withoutFolders(std::string why, const std::vector<std::string>& folders) {
    for (const auto& dir : folders) {
        // An empty text is found at position 0 every time, so the inner loop would never end.
        if (dir.empty()) continue;
        for (auto at = why.find(dir); at != std::string::npos; at = why.find(dir))
            why.replace(at, dir.size(), "…");
    }
    return why;
}

}  // namespace

void BackupSchedule::finish(BackupOutcome outcome, const BackupSettings& s) {
    outcome.time = isoUtcNow();
    if (outcome.ok) {
        consoleLine(fmt::format("[OK] Backup written: {} ({} files, {})", outcome.file,
                                outcome.files, humanSize(outcome.bytes)));
        // Only a success removes old archives, so repeated failures cannot use up the good ones.
        prune(s);
    } else {
        // The log gets the full reason, paths included; only the copy kept for the routes and the
        // status file is shortened below. The backup folder is replaced first because it often
        // lies inside the app folder: /a/backups/x becomes …/x, where replacing /a first would
        // leave …/backups/x.
        errorLine(fmt::format("[--] Backup failed: {}", outcome.error));
        outcome.error =
            withoutFolders(outcome.error, {s.dir.string(), appDir_.string(), dataDir_.string()});
    }
    last_ = std::move(outcome);
    running_ = false;
    if (!stopped_) saveStatus();
}

asio::awaitable<void> BackupSchedule::backUp() {
    // Two starts can be spawned before either has run; the second one ends here. From the next
    // line until finish() the flag keeps other backups out.
    if (running_) co_return;
    running_ = true;
    // One copy of the settings serves the whole run, so finish() prunes the folder this archive
    // went to even if the configuration changes meanwhile.
    const auto s = settings();
    const fs::path out = s.dir / archiveName(Clock::now());
    // Runs on the worker thread, so it captures its plan and path by value and turns exceptions
    // into an outcome with ok false. finish() is then reached on failure too and running_ is
    // cleared.
    auto work = [plan = backup::BackupPlan{appDir_, dataDir_, {s.dir}, &cancel_}, out] {
        BackupOutcome outcome;
        outcome.file = out.filename().string();
        try {
            const auto summary = backup::writeBackup(plan, out);
            outcome.ok = true;
            outcome.bytes = summary.bytes;
            outcome.files = summary.files;
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        return outcome;
    };
    // The backup's own thread, made at the first backup (an idle server holds no thread for it).
    if (!worker_) worker_ = std::make_unique<asio::thread_pool>(1);
    BackupOutcome outcome = co_await offloadTo(worker_->get_executor(), std::move(work));
    finish(std::move(outcome), s);
}

void BackupSchedule::prune(const BackupSettings& s) const {
    std::vector<fs::path> archives;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.dir, ec))
        if (e.is_regular_file() && isArchiveName(e.path().filename().string()))
            archives.push_back(e.path());
    std::sort(archives.begin(), archives.end());  // names sort by time
    // At least one archive is kept, whatever the setting. With 9 archives and keep 7, indexes 0
    // and 1 go, the two oldest; adding keep to i instead of subtracting it from the size avoids an
    // unsigned underflow when there are fewer.
    const auto keep = static_cast<std::size_t>(std::max(s.keep, 1));
    for (std::size_t i = 0; i + keep < archives.size(); ++i) fs::remove(archives[i], ec);
}

void BackupSchedule::loadStatus() {
    try {
        const fs::path file = appDir_ / std::string(kStatusFile);
        if (!fs::exists(file)) return;
        const auto v = parseJson(readFile(file));
        const auto& o = v.as_object();
        // Filled apart and copied to last_ only when complete: a missing key or a wrong type
        // throws, and last_ then stays empty.
        BackupOutcome b;
        b.time = std::string(o.at("time").as_string());
        b.ok = o.at("ok").as_bool();
        b.file = std::string(o.at("file").as_string());
        b.bytes = o.at("bytes").to_number<std::uint64_t>();
        b.files = o.at("files").to_number<std::size_t>();
        b.error = std::string(o.at("error").as_string());
        last_ = b;
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Backup status unreadable, starting afresh: {}", e.what()));
    }
}

void BackupSchedule::saveStatus() const {
    if (!last_) return;
    try {
        writeJsonFile(appDir_ / std::string(kStatusFile), json::object{{"time", last_->time},
                                                                       {"ok", last_->ok},
                                                                       {"file", last_->file},
                                                                       {"bytes", last_->bytes},
                                                                       {"files", last_->files},
                                                                       {"error", last_->error}});
    } catch (const std::exception& e) {
        // Only the file is out of date then; last_ in memory still answers the status route.
        errorLine(fmt::format("[--] Could not save the backup status: {}", e.what()));
    }
}

}  // namespace zephra
