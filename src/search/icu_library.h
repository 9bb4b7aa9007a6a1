// ICU's normaliser, opened the first time the tokenizer folds a text rather than linked into the
// program: ICU and the C++ runtime it needs cost about 1.5 MiB of resident memory from the moment
// they are mapped, and an idle server folds no text.
#pragma once

#include <unicode/unorm2.h>
#include <unicode/utypes.h>

namespace zephra::search {

// The ICU functions the tokenizer calls (ICU's C names carry its major version; the ones of the
// headers we build against are resolved).
struct IcuLibrary {
    decltype(&::unorm2_getNFKCInstance) getNFKCInstance = nullptr;
    decltype(&::unorm2_isInert) isInert = nullptr;
    decltype(&::unorm2_hasBoundaryBefore) hasBoundaryBefore = nullptr;
    decltype(&::unorm2_normalize) normalize = nullptr;
};

// Opens ICU's common library once (thread-safe); throws std::runtime_error when it or one of the
// functions cannot be found.
const IcuLibrary& icuLibrary();

}  // namespace zephra::search
