/*
 * Builds the media and drafts paths from the configuration and data directory, and supplies the
 * folder and file checks. ideaMediaDir starts from mediaBase and refuses an idea that confineTo
 * cannot place inside it.
 */
#include "jobs/media_layout.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/fs.h"

namespace zephra {

namespace fs = std::filesystem;

fs::path mediaBase(const AppConfig& config, const fs::path& dataDir) {
    // operator/ keeps an absolute right-hand side as it is.
    return dataDir / config.mediaStoragePath();
}

fs::path ideaMediaDir(const AppConfig& config, const fs::path& dataDir, std::string_view idea) {
    const fs::path base = mediaBase(config, dataDir);
    auto dir = confineTo(base, idea);
    if (idea.empty() || !dir) {
        throw std::invalid_argument("Invalid idea name: " + std::string(idea));
    }
    return *dir;
}

const fs::path& ensureDir(const fs::path& dir) {
    fs::create_directories(dir);
    return dir;
}

fs::path draftsDir(const fs::path& dataDir) {
    return dataDir / "DRAFTS";
}

void requireFile(const std::string& path, std::string_view message) {
    std::error_code ec;
    // With the error_code overload a failed lookup counts as no file, so callers get the FileError
    // instead of a filesystem_error.
    if (!fs::is_regular_file(path, ec)) {
        throw FileError("PathNotFoundException", std::string(message), path);
    }
}

}  // namespace zephra
