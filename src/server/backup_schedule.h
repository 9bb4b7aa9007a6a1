// Scheduled backups of the running server: every backup.every_hours (0 or absent: never) an
// archive of the whole installation is written into backup.dir (default <app>/backups) on a
// thread of its own, the oldest beyond backup.keep are removed, and the result is kept in
// <app>/backup_status.json for the Settings page. A failed backup is logged and shown, never
// silent.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app_config.h"

namespace zephra {

namespace fs = std::filesystem;

struct BackupSettings {
    double everyHours = 0;  // 0: no scheduled backups
    int keep = 7;
    fs::path dir;
    // Throws std::invalid_argument naming the setting when one has the wrong type or range.
    static BackupSettings fromConfig(const AppConfig& config, const fs::path& appDir);
};

// The last backup, scheduled or asked for.
struct BackupOutcome {
    std::string time;  // UTC ISO-8601, when it ended
    bool ok = false;
    std::string file;  // the archive's name in its folder
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    std::string error;  // why it failed (no server paths)
};

class BackupSchedule {
  public:
    BackupSchedule(boost::asio::any_io_executor loop, const AppConfig& config, fs::path appDir,
                   fs::path dataDir);
    ~BackupSchedule();

    void start();
    // Stops the timer and asks a running backup to give up at its next file; waits for it.
    void stop();

    // Starts a backup now; false when one is running already.
    bool runNow();
    bool running() const { return running_; }
    const std::optional<BackupOutcome>& last() const { return last_; }
    // The configured settings (defaults when they cannot be read).
    BackupSettings settings() const;

  private:
    boost::asio::awaitable<void> tick();
    boost::asio::awaitable<void> backUp();
    // Logs, keeps and saves the outcome of a backup; removes the oldest archives after a success.
    void finish(BackupOutcome outcome, const BackupSettings& settings);
    void loadStatus();
    void saveStatus() const;
    void prune(const BackupSettings& s) const;

    boost::asio::any_io_executor loop_;
    const AppConfig& config_;
    fs::path appDir_;
    fs::path dataDir_;
    boost::asio::steady_timer timer_;
    std::unique_ptr<boost::asio::thread_pool> worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    bool stopped_ = false;
    std::optional<BackupOutcome> last_;
};

}  // namespace zephra
