/*
 * Opens libcurl at run time and fills a table of function pointers for callers to use. The first
 * curlLibrary() call opens the library, looks up the functions and runs the global initialisation
 * before it hands out the table; later calls return the same one. A failure on the way throws, so
 * a partly filled table is never returned.
 */
#include "net/curl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zephra {

namespace {

// The library's ABI name since libcurl 7.16; the one the headers we build against describe.
constexpr const char* kCurlSoname = "libcurl.so.4";

// Function is deduced from the table's field, so the cast follows the declared pointer type; the
// compiler cannot check that type against the symbol.
template <class Function>
void resolve(void* handle, const char* name, Function& into) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) throw std::runtime_error(std::string("libcurl lacks ") + name);
    into = reinterpret_cast<Function>(symbol);
}

CurlLibrary load() {
    void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("libcurl could not be loaded: ") +
                                 (why ? why : kCurlSoname));
    }
    // Never closed: the library's global state lives as long as the process.
    CurlLibrary lib{};
    CURLcode (*globalInit)(long) = nullptr;
    resolve(handle, "curl_global_init", globalInit);
    resolve(handle, "curl_easy_init", lib.easy_init);
    resolve(handle, "curl_easy_setopt", lib.easy_setopt);
    resolve(handle, "curl_easy_getinfo", lib.easy_getinfo);
    resolve(handle, "curl_easy_cleanup", lib.easy_cleanup);
    resolve(handle, "curl_easy_strerror", lib.easy_strerror);
    resolve(handle, "curl_multi_init", lib.multi_init);
    resolve(handle, "curl_multi_setopt", lib.multi_setopt);
    resolve(handle, "curl_multi_cleanup", lib.multi_cleanup);
    resolve(handle, "curl_multi_add_handle", lib.multi_add_handle);
    resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle);
    resolve(handle, "curl_multi_socket_action", lib.multi_socket_action);
    resolve(handle, "curl_multi_info_read", lib.multi_info_read);
    resolve(handle, "curl_slist_append", lib.slist_append);
    resolve(handle, "curl_slist_free_all", lib.slist_free_all);
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("libcurl could not be initialised");
    }
    return lib;
}

}  // namespace

const CurlLibrary& curlLibrary() {
    // If load() throws, the static stays uninitialised and the next call tries again.
    static const CurlLibrary lib = load();
    return lib;
}

}  // namespace zephra
