// The one temporary-name pattern of the system: every file written whole first goes to
// "." + its name (cut to fit) + ".tmp-XXXXXX" in the same folder, then is renamed into place. A
// process killed mid-write leaves such files behind; the start-up removes them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace zephra {

namespace fs = std::filesystem;

struct TemporaryFile {
    int fd = -1;  // open for writing; -1 when it could not be created (errno says why)
    fs::path path;
};

// Creates a new, empty file of the temporary-name pattern for a file called name in dir; the
// name is cut so that the temporary name fits the file name limit.
TemporaryFile createTemporaryFile(const fs::path& dir, std::string_view name);

// True for names of the temporary-name pattern, and of the form ".upload-XXXXXX.part" that
// uploads used before.
bool isTemporaryName(std::string_view name);

// Removes regular files of the temporary-name pattern in dir, and in its subfolders when
// recursive; follows no symbolic link. Returns how many it removed.
std::size_t removeTemporaryLeftovers(const fs::path& dir, bool recursive);

}  // namespace zephra
