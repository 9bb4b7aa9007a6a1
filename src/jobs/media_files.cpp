/*
 * Creates output folders through create_directories, which accepts an existing folder, and turns a
 * missing or non-regular input file into a FileError.
 */
#include "jobs/media_files.h"

#include "core/errors.h"

namespace zephra {

namespace fs = std::filesystem;

const fs::path& ensureDir(const fs::path& dir) {
    fs::create_directories(dir);
    return dir;
}

void requireFile(const std::string& path, std::string_view message) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        throw FileError("PathNotFoundException", std::string(message), path);
    }
}

}  // namespace zephra
