// libarchive, opened the first time a backup or an export needs it rather than linked into the
// program: the library and the compressors and XML/ICU libraries it pulls in cost about 3 MiB of
// resident memory from the moment they are mapped, and an idle server writes no archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace zephra::backup {

// The functions used, each resolved from the loaded library under its own name.
#define ZEPHRA_ARCHIVE_FUNCTIONS(X)            \
    X(archive_error_string)                    \
    X(archive_write_new)                       \
    X(archive_write_add_filter_gzip)           \
    X(archive_write_add_filter_zstd)           \
    X(archive_write_set_format_pax_restricted) \
    X(archive_write_set_format_zip)            \
    X(archive_write_set_format_option)         \
    X(archive_write_set_filter_option)         \
    X(archive_write_set_bytes_per_block)       \
    X(archive_write_set_bytes_in_last_block)   \
    X(archive_write_open_filename)             \
    X(archive_write_header)                    \
    X(archive_write_data)                      \
    X(archive_write_close)                     \
    X(archive_write_free)                      \
    X(archive_read_new)                        \
    X(archive_read_support_filter_gzip)        \
    X(archive_read_support_filter_zstd)        \
    X(archive_read_support_format_tar)         \
    X(archive_read_support_format_zip)         \
    X(archive_read_open_filename)              \
    X(archive_read_next_header)                \
    X(archive_read_data)                       \
    X(archive_read_free)                       \
    X(archive_entry_new)                       \
    X(archive_entry_free)                      \
    X(archive_entry_set_pathname)              \
    X(archive_entry_set_size)                  \
    X(archive_entry_set_filetype)              \
    X(archive_entry_set_perm)                  \
    X(archive_entry_set_mtime)                 \
    X(archive_entry_pathname)                  \
    X(archive_entry_size)                      \
    X(archive_entry_perm)                      \
    X(archive_entry_mtime)                     \
    X(archive_entry_filetype)

struct ArchiveLibrary {
#define ZEPHRA_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
    ZEPHRA_ARCHIVE_FUNCTIONS(ZEPHRA_ARCHIVE_MEMBER)
#undef ZEPHRA_ARCHIVE_MEMBER
};

// Opens libarchive once (thread-safe); throws std::runtime_error when the library or one of its
// functions cannot be found.
const ArchiveLibrary& archiveLibrary();

}  // namespace zephra::backup
