/*
 * Ties a loader handle to an object's life: symbols it hands out are valid only while that object
 * exists.
 */
#include "stt/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace zephra {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& pathOrName) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps the
    // library's symbols from other libraries' lookups.
    void* handle = ::dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(why ? why : "cannot open " + pathOrName);
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, pathOrName));
}

SharedLibrary::~SharedLibrary() {
    ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    return ::dlsym(handle_, name);
}

void* SharedLibrary::require(const char* name) const {
    void* p = symbol(name);
    if (!p) throw std::runtime_error(name_ + ": missing symbol " + name);
    return p;
}

}  // namespace zephra
