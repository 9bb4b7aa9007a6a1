/*
 * Derives the application's folders from environment variables and the executable's location; only
 * the bundle lookup tests which candidate exists.
 */
#include "core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zephra {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable set to empty text gives that text, not the fallback.
    return v ? std::string(v) : fallback;
}

fs::path defaultAppDir() {
    const std::string home = envOr("HOME", "/tmp");
#ifdef __APPLE__
    return fs::path(home) / "Library" / "Application Support" / "Zephrahold";
#else
    std::string xdg = envOr("XDG_DATA_HOME");
    // Empty counts as unset here, so the path never starts from an empty base.
    fs::path base = xdg.empty() ? fs::path(home) / ".local" / "share" : fs::path(xdg);
    return base / "Zephrahold";
#endif
}

fs::path executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link, the path is assumed from the current folder.
    if (ec) return fs::current_path() / "zephrahold-server";
    return p;
}

fs::path bundleDirFor(const fs::path& executable) {
    const fs::path exeDir = executable.parent_path();
    const fs::path candidates[] = {
        exeDir,
#ifdef __APPLE__
        exeDir / ".." / "Frameworks" / "App.framework" / "Versions" / "A" / "Resources",
#endif
        exeDir / ".." / "share" / "zephrahold",
    };
    std::error_code ec;
    for (const auto& c : candidates) {
        // Resolving turns /opt/bin/../share/zephrahold into /opt/share/zephrahold.
        if (fs::is_directory(c / "assets" / "web", ec)) return fs::weakly_canonical(c, ec);
    }
    return exeDir;
}

fs::path bundleToolsDirFor(const fs::path& executable) {
#ifdef __APPLE__
    return executable.parent_path() / ".." / "Resources" / "tools";
#else
    // The ".." stays in the result, and the folder may not exist.
    return executable.parent_path() / ".." / "share" / "zephrahold" / "tools";
#endif
}

}  // namespace zephra
