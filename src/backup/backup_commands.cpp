/*
 * Runs a backup, a check or a restore and turns the outcome into an exit code. Each function hands
 * its paths to writeBackup, verifyBackup or restoreBackup and formats the returned summary or
 * manifest into one line for out.line. A std::exception thrown on the way becomes one out.error
 * line and a 1.
 */
#include "backup/backup_commands.h"

#include <fmt/format.h>

#include "backup/backup.h"
#include "core/app_config.h"
#include "core/text.h"

namespace zephra::backup {

int runBackupCommand(const fs::path& appDir, const std::optional<std::string>& dataDir,
                     const fs::path& file, const CommandOutput& out) {
    try {
        // Refused before any archive is begun, so a mistyped appDir fails with its name in the
        // message.
        if (!fs::exists(appDir / std::string(AppConfig::kFileName)))
            throw BackupError(fmt::format("No Zephrahold configuration in {}", appDir.string()));
        AppConfig config(appDir);
        config.load();
        // Has to come before dataDir() is read below, or the plan would take the configured
        // folder.
        if (dataDir) config.overrideDataDir(*dataDir);
        BackupPlan plan;
        plan.appDir = appDir;
        // With no data directory set, both paths name the same folder and writeBackup stores
        // everything under "app/".
        plan.dataDir = config.dataDir().empty() ? appDir : fs::path(config.dataDir());
        const auto summary = writeBackup(plan, fs::absolute(file));
        out.line(fmt::format("Backup written: {} ({} files, {})", summary.file.string(),
                             summary.files, humanSize(summary.bytes)));
        return 0;
    } catch (const std::exception& e) {
        out.error(fmt::format("Backup failed: {}", e.what()));
        return 1;
    }
}

int runVerifyCommand(const fs::path& file, const CommandOutput& out) {
    try {
        const auto manifest = verifyBackup(file);
        out.line(fmt::format("Backup verified: {} ({} files, made {} by v{})", file.string(),
                             manifest.files.size(), manifest.created, manifest.serverVersion));
        return 0;
    } catch (const std::exception& e) {
        out.error(fmt::format("Backup damaged: {}", e.what()));
        return 1;
    }
}

int runRestoreCommand(const fs::path& file, const fs::path& appDir, const CommandOutput& out) {
    try {
        const auto manifest = restoreBackup(file, appDir);
        out.line(fmt::format("Backup restored into {} ({} files, made {})", appDir.string(),
                             manifest.files.size(), manifest.created));
        return 0;
    } catch (const std::exception& e) {
        out.error(fmt::format("Restore failed: {}", e.what()));
        return 1;
    }
}

}  // namespace zephra::backup
