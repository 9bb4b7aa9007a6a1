// File-system helpers used everywhere: atomic whole-file writes, reading whole files, confining
// names from requests or peers to their folder, and fitting names to the file name length limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

namespace fs = std::filesystem;

// The longest file name, in bytes, that the common file systems accept in one folder entry.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// True when name is no longer than kMaxFileNameBytes.
bool fitsFileName(std::string_view name);

// stem + tail, the stem cut at a UTF-8 character boundary so that the whole is at most maxBytes
// long. The tail (a number, an extension) is kept whole unless it alone is too long.
std::string fitFileName(std::string_view stem, std::string_view tail,
                        std::size_t maxBytes = kMaxFileNameBytes);

// Writes bytes to a temporary file in the same folder (see core/temp_files.h), flushes it to disk
// and renames it over path, so readers see the old or the new content and never a half-written
// file. mode applies to the new file (e.g. 0600 for files holding secrets).
// Flush::later leaves the flushes to a later flushFileSystem of the caller (a batch of writes
// made durable at once): a crash of the process still leaves the old or the new content.
enum class Flush { now, later };
void writeFileAtomic(const fs::path& path, std::string_view bytes, int mode = 0644,
                     Flush flush = Flush::now);

// Flushes everything written to the file system that holds path (syncfs); throws when it fails.
void flushFileSystem(const fs::path& path);

// Reads a whole file; throws std::runtime_error naming the path when it cannot be read.
std::string readFile(const fs::path& path);

// A whole file that must be UTF-8 text; throws std::runtime_error naming the path when it cannot
// be read or is not valid UTF-8.
std::string readTextFile(const fs::path& path);

// Joins relative to base when the result stays inside base: the name must not be absolute, must
// have no "." or ".." segment, and, when the target (or its nearest existing parent) exists, its
// real path must lie inside base's real path, so a symbolic link cannot lead out; a dangling link
// on the way (whose target is not known until something creates it) is refused too. Returns
// nothing when the name would escape.
std::optional<fs::path> confineTo(const fs::path& base, std::string_view relative);

}  // namespace zephra
