/*
 * Locates external programs by probing the file system in a fixed order: the bundle's tools
 * directory, the application's own, then the search path and a few common install directories.
 * findTool and checkTool walk that order separately, so a change to one must be made in the other
 * or the reported source no longer matches the path in use. Nothing is cached.
 */
#include "tools/tool_resolver.h"

#include <system_error>

#include "core/paths.h"
#include "core/process_runner.h"
#include "core/text.h"

namespace zephra {

namespace {

// The error_code overload makes a missing or unreadable path count as "no file" instead of
// throwing. Links are followed, and execute permission is not looked at.
bool isFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

ToolResolver::ToolResolver(const std::filesystem::path& appSupportDir,
                           std::optional<std::filesystem::path> bundleToolsDir)
    : appToolsDir_(appSupportDir / "tools"),
      bundleToolsDir_(bundleToolsDir ? *bundleToolsDir : bundleToolsDirFor(executablePath())) {}

std::optional<std::string> ToolResolver::_findIn(const std::filesystem::path& dir,
                                                 const std::string& name) const {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    // For "ffmpeg" this tries ffmpeg, ffmpeg.exe and ffmpeg.bin; the first regular file wins.
    for (const std::string& candidate : {name, name + ".exe", name + ".bin"}) {
        auto p = dir / candidate;
        if (isFile(p)) return p.string();
    }
    return std::nullopt;
}

std::optional<std::string> ToolResolver::_which(const std::string& name) const {
    // The search path, looked up in this process: no `which` child per tool on the way to the
    // server's first answer.
    if (std::string found = findExecutable(name); !found.empty()) return found;
    const std::string home = envOr("HOME");
    const std::string candidates[] = {
        home + "/Library/Python/3.9/bin/" + name,
        home + "/Library/Python/3.10/bin/" + name,
        home + "/Library/Python/3.11/bin/" + name,
        home + "/Library/Python/3.12/bin/" + name,
#ifndef __APPLE__
        home + "/.local/bin/" + name,  // where pip installs user programs on Linux
#endif
        "/opt/homebrew/bin/" + name,
        "/usr/local/bin/" + name,
    };
    // Reached only when the search path has no match. Order decides between several installs: a
    // Python 3.9 copy hides a 3.12 one.
    for (const auto& c : candidates) {
        if (isFile(c)) return c;
    }
    return std::nullopt;
}

std::optional<std::string> ToolResolver::findTool(const std::string& name) const {
    if (auto p = _findIn(bundleToolsDir_, name)) return p;
    if (auto p = _findIn(appToolsDir_, name)) return p;
    return _which(name);
}

ToolInfo ToolResolver::checkTool(const std::string& name) const {
    if (auto p = _findIn(bundleToolsDir_, name)) return {true, "pre-bundled", *p};
    if (auto p = _findIn(appToolsDir_, name)) return {true, "bundled", *p};
    if (auto p = _which(name)) return {true, "system", *p};
    return {false, "missing", std::nullopt};
}

boost::json::object ToolResolver::checkAllTools() const {
    boost::json::object map;
    for (const char* name : {"ffmpeg", "yt-dlp", "whisper"}) {
        ToolInfo info = checkTool(name);
        map[name] = info.available;
        // A tool found nowhere still gets both keys, for example "whisper": false and
        // "whisper_source": "missing".
        map[std::string(name) + "_source"] = info.source;
    }
    return map;
}

}  // namespace zephra
