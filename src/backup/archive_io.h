// Writing and reading the backup's tar archive (zstd or gzip compressed) through libarchive,
// with the SHA-256 of every member computed as its bytes pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_manifest.h"

struct archive;

namespace zephra::backup {

namespace fs = std::filesystem;

// Backups are tar archives, compressed with zstd or gzip; exports are zip files.
enum class ArchiveFormat { tarZstd, tarGzip, zip };

// ".tar.gz" and ".tgz" are gzip; everything else (".tar.zst", ".tzst", no suffix) zstd.
ArchiveFormat tarFormatFor(const fs::path& file);

// A failure reading or writing an archive; the message names the archive member when there is
// one.
class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ArchiveWriter {
  public:
    // Creates out (replacing nothing: the caller writes to a temporary name and renames).
    ArchiveWriter(const fs::path& out, ArchiveFormat format);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Adds the regular file at source under name, keeping its permission bits and time. The file
    // is read once; a file that changes size while it is read fails with its path.
    ManifestEntry addFile(std::string_view name, const fs::path& source);
    ManifestEntry addBytes(std::string_view name, std::string_view bytes, int mode = 0644);
    // Writes the end of the archive and closes the file; throws when that fails.
    void finish();

  private:
    void writeHeader(std::string_view name, std::uint64_t size, int mode, std::int64_t mtime);
    void writeData(std::string_view name, const char* data, std::size_t size);

    ::archive* a_ = nullptr;
    bool finished_ = false;
    // One read buffer for every file (a fresh large buffer per file costs a mapping and its page
    // faults each time).
    std::vector<char> buffer_;
};

// Reads tar (zstd, gzip or plain) and zip archives.
class ArchiveReader {
  public:
    explicit ArchiveReader(const fs::path& in);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    struct Member {
        std::string name;
        std::uint64_t size = 0;
        int mode = 0644;
        std::int64_t mtime = 0;
        bool regularFile = true;
    };
    // The next member; nothing at the end of the archive. Throws ArchiveError when the archive
    // is damaged or cut short.
    std::optional<Member> next();
    // Hands the current member's bytes to sink in pieces and returns their SHA-256 (hex) and
    // count. Throws ArchiveError naming the member when its data is damaged.
    ManifestEntry read(const std::function<void(std::string_view)>& sink);

  private:
    ::archive* a_ = nullptr;
    Member current_;
    std::vector<char> buffer_;
};

}  // namespace zephra::backup
