// The running operating system's name as the system writes it in device records, pairing replies
// and device names: "linux" on Linux, "macos" on macOS.
#pragma once

#include <string_view>

namespace zephra {

constexpr std::string_view platformText() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

}  // namespace zephra
