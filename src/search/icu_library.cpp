#include "search/icu_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zephra::search {

namespace {

// A macro's value as text: the versioned name a function of ICU's headers stands for.
#define ZEPHRA_ICU_TEXT(x) #x
#define ZEPHRA_ICU_NAME(x) ZEPHRA_ICU_TEXT(x)

constexpr const char* kIcuSoname = "libicuuc.so." ZEPHRA_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

template <class Function>
void resolve(void* handle, const char* name, Function& into) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) throw std::runtime_error(std::string("ICU lacks ") + name);
    into = reinterpret_cast<Function>(symbol);
}

IcuLibrary load() {
    void* handle = ::dlopen(kIcuSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("ICU could not be loaded: ") +
                                 (why ? why : kIcuSoname));
    }
    // Never closed: its normaliser data lives as long as the process.
    IcuLibrary lib;
    resolve(handle, ZEPHRA_ICU_NAME(unorm2_getNFKCInstance), lib.getNFKCInstance);
    resolve(handle, ZEPHRA_ICU_NAME(unorm2_isInert), lib.isInert);
    resolve(handle, ZEPHRA_ICU_NAME(unorm2_hasBoundaryBefore), lib.hasBoundaryBefore);
    resolve(handle, ZEPHRA_ICU_NAME(unorm2_normalize), lib.normalize);
    return lib;
}

}  // namespace

const IcuLibrary& icuLibrary() {
    static const IcuLibrary lib = load();
    return lib;
}

}  // namespace zephra::search
