// ToolResolver: finds ffmpeg, yt-dlp and whisper in the bundle's tools, the application's own
// tools directory (where downloaded tools are installed) or on the machine, and reports where
// each came from. Probes run anew on every call, so a tool installed meanwhile is found.
#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace zephra {

struct ToolInfo {
    bool available = false;
    std::string source = "missing";  // "pre-bundled", "bundled", "system" or "missing"
    std::optional<std::string> path;
};

class ToolResolver {
  public:
    // appSupportDir: the application directory; the bundle tools directory comes from the running
    // executable unless given.
    explicit ToolResolver(const std::filesystem::path& appSupportDir,
                          std::optional<std::filesystem::path> bundleToolsDir = std::nullopt);

    std::optional<std::string> findTool(const std::string& name) const;
    ToolInfo checkTool(const std::string& name) const;
    // {"ffmpeg", "ffmpeg_source", "yt-dlp", "yt-dlp_source", "whisper", "whisper_source"}.
    boost::json::object checkAllTools() const;

    std::optional<std::string> _findIn(const std::filesystem::path& dir,
                                       const std::string& name) const;
    std::optional<std::string> _which(const std::string& name) const;

    const std::filesystem::path& appToolsDir() const { return appToolsDir_; }
    const std::filesystem::path& bundleToolsDir() const { return bundleToolsDir_; }

  private:
    std::filesystem::path appToolsDir_;
    std::filesystem::path bundleToolsDir_;
};

}  // namespace zephra
