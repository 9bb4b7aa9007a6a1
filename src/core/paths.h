// Where things live on this platform: the application directory, the running executable, the
// bundle directory with the shipped assets, and the bundle's tools directory.
#pragma once

#include <filesystem>

namespace zephra {

namespace fs = std::filesystem;

// Linux: ${XDG_DATA_HOME:-$HOME/.local/share}/Zephrahold; macOS: ~/Library/Application Support/
// Zephrahold. HOME falls back to "/tmp" when unset.
fs::path defaultAppDir();

// Absolute path of the running executable.
fs::path executablePath();

// The first of: the executable's folder, <exe>/../share/zephrahold, that holds assets/web; the
// executable's folder when none does.
fs::path bundleDirFor(const fs::path& executable);

// Tools shipped with the application: <exe>/../share/zephrahold/tools on Linux,
// <exe>/../Resources/tools on macOS.
fs::path bundleToolsDirFor(const fs::path& executable);

// Text of an environment variable, empty when unset.
std::string envOr(const char* name, const std::string& fallback = "");

}  // namespace zephra
