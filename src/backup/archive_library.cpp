#include "backup/archive_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zephra::backup {

namespace {

// The ABI name of libarchive 3, the one the headers we build against describe.
constexpr const char* kArchiveSoname = "libarchive.so.13";

ArchiveLibrary load() {
    void* handle = ::dlopen(kArchiveSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("libarchive could not be loaded: ") +
                                 (why ? why : kArchiveSoname));
    }
    // Never closed: loaded once for the rest of the process.
    ArchiveLibrary lib;
#define ZEPHRA_ARCHIVE_RESOLVE(name)                             \
    if (void* symbol = ::dlsym(handle, #name))                   \
        lib.name = reinterpret_cast<decltype(lib.name)>(symbol); \
    else                                                         \
        throw std::runtime_error("libarchive lacks " #name);
    ZEPHRA_ARCHIVE_FUNCTIONS(ZEPHRA_ARCHIVE_RESOLVE)
#undef ZEPHRA_ARCHIVE_RESOLVE
    return lib;
}

}  // namespace

const ArchiveLibrary& archiveLibrary() {
    static const ArchiveLibrary lib = load();
    return lib;
}

}  // namespace zephra::backup
