// File-system helpers used everywhere: atomic whole-file writes, reading whole files, and confining
// names from requests or peers to their folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

namespace fs = std::filesystem;

// Writes bytes to a temporary file in the same folder, flushes it to disk and renames it over
// path, so readers see the old or the new content and never a half-written file. mode applies to
// the new file (e.g. 0600 for files holding secrets).
void writeFileAtomic(const fs::path& path, std::string_view bytes, int mode = 0644);

// Reads a whole file; throws std::runtime_error naming the path when it cannot be read.
std::string readFile(const fs::path& path);

// A whole file that must be UTF-8 text; throws std::runtime_error naming the path when it cannot
// be read or is not valid UTF-8.
std::string readTextFile(const fs::path& path);

// Joins relative to base when the result stays inside base: the name must not be absolute, must
// have no "." or ".." segment, and, when the target (or its nearest existing parent) exists, its
// real path must lie inside base's real path, so a symbolic link cannot lead out. Returns nothing
// when the name would escape.
std::optional<fs::path> confineTo(const fs::path& base, std::string_view relative);

}  // namespace zephra
