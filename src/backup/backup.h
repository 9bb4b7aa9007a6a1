// Backups of a whole installation: one compressed tar archive holding the configuration and
// state files, every Markdown folder, the media, and a consistent copy of every SQLite database,
// closed by a manifest with the SHA-256 of every file. Written while the server runs; verified
// and restored by the same program.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_manifest.h"

namespace zephra::backup {

namespace fs = std::filesystem;

struct BackupPlan {
    fs::path appDir;
    // The data directory; the same as appDir unless data_dir is set.
    fs::path dataDir;
    // Folders never taken (besides the ones reinstalled by the program: models, tools, logs,
    // assets), e.g. the folder scheduled backups are written to.
    std::vector<fs::path> exclude;
    // Raised by another thread to make a running backup give up at its next file.
    const std::atomic<bool>* cancel = nullptr;
};

struct BackupSummary {
    fs::path file;
    std::uint64_t bytes = 0;  // size of the archive
    std::size_t files = 0;    // files it holds, the manifest not counted
    std::string created;
};

// A backup that could not be written, verified or restored; the message names the file.
class BackupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes the archive to out (through a temporary name beside it, renamed when complete, so a
// failed backup never leaves a file that looks whole). The compressor follows out's suffix
// (".tar.gz"/".tgz" gzip, else zstd).
BackupSummary writeBackup(const BackupPlan& plan, const fs::path& out);

// Reads the whole archive and checks every member against the manifest; throws BackupError
// naming the first file that is damaged, missing or not listed.
Manifest verifyBackup(const fs::path& archive);

// Restores into target, which must be empty or not exist: application files into target, the
// data files of a separate data directory into target/data (and the restored configuration's
// data_dir names that folder). Nothing is left in target when the archive fails its check.
Manifest restoreBackup(const fs::path& archive, const fs::path& target);

}  // namespace zephra::backup
