// The server program's backup commands: --backup FILE, --verify FILE and --restore FILE. Each
// prints what it did (or why it could not) and gives the process's exit code.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zephra::backup {

struct CommandOutput {
    std::function<void(const std::string&)> line;   // standard output
    std::function<void(const std::string&)> error;  // standard error
};

// Backs up the installation in appDir (its data directory from the configuration, or dataDir
// when given) into file. Returns 0 on success, 1 on failure.
int runBackupCommand(const std::filesystem::path& appDir, const std::optional<std::string>& dataDir,
                     const std::filesystem::path& file, const CommandOutput& out);
int runVerifyCommand(const std::filesystem::path& file, const CommandOutput& out);
// Restores file into appDir, which must be empty or not exist.
int runRestoreCommand(const std::filesystem::path& file, const std::filesystem::path& appDir,
                      const CommandOutput& out);

}  // namespace zephra::backup
