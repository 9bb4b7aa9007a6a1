/*
 * Streams members into and out of archives, passing libarchive calls through the function table
 * that api() returns. A writer opens its output in the constructor, then sends a header with the
 * exact size followed by the data for each member, and finish() completes the file. A reader
 * alternates next(), which moves to a member, and read(), which drains it. Both sides return a
 * ManifestEntry with name, byte count and digest, so the two can be compared. Each object reuses
 * one buffer and one archive handle, so its calls must run one after another.
 */
#include "backup/archive_io.h"

#include "backup/archive_library.h"
#include "backup/sha256_stream.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace zephra::backup {

namespace {

const ArchiveLibrary& api() {
    return archiveLibrary();
}

// One MiB (1,048,576 bytes), used both for the piece size of the buffers and for the reader's
// block size.
constexpr std::size_t kChunk = 1 << 20;
// Pieces at least this large are hashed on a thread of their own.
constexpr std::size_t kParallelHashBytes = 256 * 1024;

std::string archiveText(::archive* a) {
    // The library may have no text to give, and building a std::string from a null pointer is
    // undefined.
    const char* s = api().archive_error_string(a);
    return s ? s : "unknown archive error";
}

struct EntryDeleter {
    void operator()(archive_entry* e) const { api().archive_entry_free(e); }
};

struct FileCloser {
    int fd;
    ~FileCloser() {
        // A failed open leaves -1 here, which must not be passed to close.
        if (fd >= 0) ::close(fd);
    }
};

// While alive, this thread's character set is UTF-8 (libarchive converts names from it), whatever
// locale the process runs in (servers usually run in the C locale).
class Utf8Names {
  public:
    // uselocale changes the calling thread only, so other threads keep their locale. If the locale
    // cannot be created, utf8_ is null and the object changes nothing.
    Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~Utf8Names() {
        // The earlier locale is put back first, because a locale still in use by the thread must
        // not be freed.
        if (!utf8_) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace

ArchiveFormat tarFormatFor(const fs::path& file) {
    const std::string name = file.filename().string();
    auto endsWith = [&](std::string_view s) {
        // The size test comes first: for a name shorter than the suffix the subtraction would wrap
        // and compare would throw std::out_of_range. The match is case-sensitive, so "a.TGZ" gives
        // zstd.
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".tar.gz") || endsWith(".tgz") ? ArchiveFormat::tarGzip
                                                   : ArchiveFormat::tarZstd;
}

ArchiveWriter::ArchiveWriter(const fs::path& out, ArchiveFormat format) {
    a_ = api().archive_write_new();
    if (!a_) throw ArchiveError("Could not start an archive");
    // Names are UTF-8 whatever the process's locale: pax records them as UTF-8, zip with its
    // UTF-8 flag (see Utf8Names).
    int rc = ARCHIVE_OK;
    // Each step runs only while rc is still ARCHIVE_OK, so the error text read further down
    // belongs to the first step that failed.
    switch (format) {
        case ArchiveFormat::tarZstd:
        case ArchiveFormat::tarGzip:
            rc = format == ArchiveFormat::tarGzip ? api().archive_write_add_filter_gzip(a_)
                                                  : api().archive_write_add_filter_zstd(a_);
            // zstd compresses on worker threads of its own (half the processors), so the
            // compressor keeps pace with reading and hashing; older libraries without the
            // option compress on this thread.
            if (rc == ARCHIVE_OK && format == ArchiveFormat::tarZstd) {
                // hardware_concurrency() may return 0, and 1 / 2 is also 0, so the lower bound
                // keeps one worker; 8 processors give 4.
                const unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
                api().archive_write_set_filter_option(a_, "zstd", "threads",
                                                      std::to_string(threads).c_str());
            }
            if (rc == ARCHIVE_OK) rc = api().archive_write_set_format_pax_restricted(a_);
            break;
        case ArchiveFormat::zip:
            rc = api().archive_write_set_format_zip(a_);
            if (rc == ARCHIVE_OK)
                rc = api().archive_write_set_format_option(a_, "zip", "hdrcharset", "UTF-8");
            break;
    }
    // Whole megabytes to the file (the default, 10 KiB, is a write() every 10 KiB), the last
    // block not padded.
    if (rc == ARCHIVE_OK) rc = api().archive_write_set_bytes_per_block(a_, 1 << 20);
    if (rc == ARCHIVE_OK) rc = api().archive_write_set_bytes_in_last_block(a_, 1);
    if (rc != ARCHIVE_OK || api().archive_write_open_filename(a_, out.c_str()) != ARCHIVE_OK) {
        // The text is copied before the handle that owns it is freed. The handle must be freed
        // here because the destructor does not run when a constructor throws.
        std::string why = archiveText(a_);
        api().archive_write_free(a_);
        a_ = nullptr;
        throw ArchiveError(fmt::format("Cannot write {}: {}", out.string(), why));
    }
}

ArchiveWriter::~ArchiveWriter() {
    if (a_) api().archive_write_free(a_);  // also closes an unfinished archive
}

void ArchiveWriter::writeHeader(std::string_view name, std::uint64_t size, int mode,
                                std::int64_t mtime) {
    // Must stay alive until the header is written, since the name may be converted as late as that
    // call.
    const Utf8Names utf8;
    std::unique_ptr<archive_entry, EntryDeleter> entry(api().archive_entry_new());
    // A string_view need not end in a null byte, which the C function requires.
    const std::string n(name);
    api().archive_entry_set_pathname(entry.get(), n.c_str());
    api().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    api().archive_entry_set_filetype(entry.get(), AE_IFREG);
    // Keeps only the nine permission bits: a st_mode of 0104755 (regular file, setuid) is stored
    // as 0755.
    api().archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode & 0777));
    api().archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
    // Even a warning is a failure here, whereas ArchiveReader::next() accepts one.
    if (api().archive_write_header(a_, entry.get()) != ARCHIVE_OK)
        throw ArchiveError(fmt::format("{}: {}", name, archiveText(a_)));
}

void ArchiveWriter::writeData(std::string_view name, const char* data, std::size_t size) {
    // The library may take fewer bytes than offered, so the rest is offered again. Zero counts as
    // an error, as the loop would otherwise never end.
    while (size > 0) {
        const la_ssize_t n = api().archive_write_data(a_, data, size);
        if (n <= 0) throw ArchiveError(fmt::format("{}: {}", name, archiveText(a_)));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

ManifestEntry ArchiveWriter::addBytes(std::string_view name, std::string_view bytes, int mode) {
    writeHeader(name, bytes.size(), mode, ::time(nullptr));
    writeData(name, bytes.data(), bytes.size());
    Sha256Stream sha;
    sha.update(bytes.data(), bytes.size());
    return {std::string(name), bytes.size(), sha.hexDigest()};
}

ManifestEntry ArchiveWriter::addFile(std::string_view name, const fs::path& source) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // link's target is not archived in its place.
    FileCloser file{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        throw ArchiveError(fmt::format("Cannot read {}: {}", source.string(), strerror(errno)));
    struct stat st {};
    // Checks the open descriptor and not the path, so the file examined is the one that is read
    // even if the path is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ArchiveError(fmt::format("Cannot read {}: not a regular file", source.string()));
    // The header fixes this size before any data is read, so the loop below must deliver exactly
    // that many bytes. What is appended to the file later is not read.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    writeHeader(name, size, static_cast<int>(st.st_mode), st.st_mtim.tv_sec);
    Sha256Stream sha;
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    auto& buffer = buffer_;
    std::uint64_t left = size;
    while (left > 0) {
        // A file of 2,500,000 bytes is read as 1,048,576, 1,048,576 and 402,848 bytes if each read
        // is filled; all three reach kParallelHashBytes.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t got = ::read(file.fd, buffer.data(), want);
        // A signal interrupted the call before anything was read, so the same piece is asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw ArchiveError(fmt::format("Cannot read {}: {}", source.string(), strerror(errno)));
        if (got == 0)
            throw ArchiveError(
                fmt::format("{} became shorter while it was backed up", source.string()));
        // A large piece's digest is computed beside its compression and writing (hashing a
        // gigabyte of media on this thread would take a fifth of the backup's time); a small one
        // is not worth a thread.
        if (got < static_cast<ssize_t>(kParallelHashBytes)) {
            sha.update(buffer.data(), static_cast<std::size_t>(got));
            writeData(name, buffer.data(), static_cast<std::size_t>(got));
        } else {
            auto hashed = std::async(std::launch::async, [&sha, &buffer, got] {
                sha.update(buffer.data(), static_cast<std::size_t>(got));
            });
            try {
                writeData(name, buffer.data(), static_cast<std::size_t>(got));
            } catch (...) {
                // The task uses sha and buffer by reference, so it has to end before the exception
                // unwinds this function.
                hashed.wait();
                throw;
            }
            // Waits before the next read overwrites the buffer, keeps the digest's updates in file
            // order, and rethrows an exception from the task.
            hashed.get();
        }
        left -= static_cast<std::uint64_t>(got);
    }
    return {std::string(name), size, sha.hexDigest()};
}

void ArchiveWriter::finish() {
    if (finished_) return;
    // Set before closing, so a second call after a failed close does nothing instead of closing
    // again.
    finished_ = true;
    // Closing writes out the remaining compressed data and the end of the archive, so a full disk
    // may show up only here. The archive is complete only once this has returned without throwing.
    if (api().archive_write_close(a_) != ARCHIVE_OK)
        throw ArchiveError(fmt::format("Could not finish the archive: {}", archiveText(a_)));
}

ArchiveReader::ArchiveReader(const fs::path& in) {
    a_ = api().archive_read_new();
    if (!a_) throw ArchiveError("Could not start reading an archive");
    // The library recognises the filter and format from the content, not the file name; a plain
    // tar needs no filter.
    api().archive_read_support_filter_zstd(a_);
    api().archive_read_support_filter_gzip(a_);
    api().archive_read_support_format_tar(a_);
    api().archive_read_support_format_zip(a_);
    if (api().archive_read_open_filename(a_, in.c_str(), kChunk) != ARCHIVE_OK) {
        std::string why = archiveText(a_);
        api().archive_read_free(a_);
        a_ = nullptr;
        throw ArchiveError(fmt::format("Cannot read {}: {}", in.string(), why));
    }
}

ArchiveReader::~ArchiveReader() {
    if (a_) api().archive_read_free(a_);
}

std::optional<ArchiveReader::Member> ArchiveReader::next() {
    const Utf8Names utf8;
    archive_entry* entry = nullptr;
    const int r = api().archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    // current_ still holds the previous member at this point, which is why the message can say
    // after which name the damage begins. A warning still yields a usable entry.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        throw ArchiveError(fmt::format("The archive is damaged after '{}': {}",
                                       current_.name.empty() ? "its start" : current_.name,
                                       archiveText(a_)));
    // The entry belongs to the archive handle and is reused for the next header, so its values are
    // copied into current_. A name that cannot be given is null and becomes empty.
    const char* name = api().archive_entry_pathname(entry);
    current_.name = name ? name : "";
    current_.size = static_cast<std::uint64_t>(api().archive_entry_size(entry));
    current_.mode = static_cast<int>(api().archive_entry_perm(entry));
    current_.mtime = api().archive_entry_mtime(entry);
    current_.regularFile = api().archive_entry_filetype(entry) == AE_IFREG;
    return current_;
}

// Call after next() has returned a member. The count comes from the bytes actually delivered, not
// from Member::size, and the digest is known only after sink has received everything.
ManifestEntry ArchiveReader::read(const std::function<void(std::string_view)>& sink) {
    Sha256Stream sha;
    std::uint64_t total = 0;
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    auto& buffer = buffer_;
    for (;;) {
        const la_ssize_t n = api().archive_read_data(a_, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0)
            throw ArchiveError(fmt::format("{}: the archive is damaged here ({})", current_.name,
                                           archiveText(a_)));
        const auto got = static_cast<std::size_t>(n);
        sha.update(buffer.data(), got);
        // The view points into the reused buffer, so sink must copy whatever it wants to keep
        // beyond this call.
        sink(std::string_view(buffer.data(), got));
        total += got;
    }
    return {current_.name, total, sha.hexDigest()};
}

}  // namespace zephra::backup
