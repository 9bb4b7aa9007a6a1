// ToolBundler: installs ffmpeg, yt-dlp and the whisper program into the application's own tools
// directory (where the tool resolver finds them as "bundled"): downloads the current release for
// this system and processor with resume support, checks it against the SHA-256 its release
// publishes, unpacks it and puts the one executable in place. Also reports each tool's location,
// version and whether a newer release exists.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/tool_sources.h"

namespace zephra {

class ToolBundler {
  public:
    using Progress = std::function<void(double fraction)>;

    ToolBundler(std::filesystem::path appSupportDir, ReleaseHosts hosts = {});

    // The installed path (without network access when already installed), or nothing when
    // installing failed (reported on standard error). Throws std::invalid_argument for a name
    // that is not one of the three tools.
    boost::asio::awaitable<std::optional<std::string>> ensureTool(std::string tool,
                                                                  Progress progress = {});

    // {"path", "version", "source", "updateAvailable"}
    boost::asio::awaitable<boost::json::object> getToolInfo(std::string tool);
    // {"ffmpeg": info, "yt-dlp": info, "whisper": info}
    boost::asio::awaitable<boost::json::object> getAllToolInfo();
    boost::asio::awaitable<bool> isUpdateAvailable(std::string tool);
    boost::asio::awaitable<std::optional<std::string>> getLatestVersion(std::string tool);
    boost::asio::awaitable<std::optional<std::string>> getInstalledVersion(std::string tool,
                                                                           std::string path);

    static void _validateToolName(const std::string& tool);
    std::optional<std::string> _findBundledBinary(const std::string& tool) const;
    std::optional<std::string> _findSystemBinary(const std::string& tool) const;

    boost::asio::awaitable<std::optional<std::string>> _downloadAndInstall(
        std::string tool, const Progress& progress);
    // Throws "HTTP {status} downloading {location}" for replies other than 200 and 206.
    boost::asio::awaitable<void> _downloadFile(std::string location, std::filesystem::path file,
                                               const Progress& progress);
    boost::asio::awaitable<bool> _extractArchive(std::filesystem::path archive,
                                                 std::filesystem::path directory,
                                                 std::string format);
    static std::string _resolveBinarySubPath(const ToolSource& source, const std::string& system,
                                             const std::string& arch);
    // A regular file (not a link) at the sub-path, else the first named {tool}, {tool}-cli or
    // {tool}_cli in a recursive walk.
    static std::optional<std::filesystem::path> _findFileInExtraction(
        const std::filesystem::path& directory, const std::string& subPath,
        const std::string& tool);

    // "macOS", "linux" or "windows".
    static std::string currentPlatform();
    // "arm64" when `uname -m` prints arm64 or aarch64, else "x86_64".
    static std::string currentArch();
    // The platform the bundler installs for (both parts settable for tests).
    PlatformArch platform() const;
    void setPlatform(PlatformArch platform) { platform_ = std::move(platform); }

    const std::filesystem::path& toolsDir() const { return toolsDir_; }
    const std::filesystem::path& tempDir() const { return tempDir_; }

  private:
    // Checks the downloaded file against the release's published SHA-256; false (reported) when
    // no digest is published or it differs.
    boost::asio::awaitable<bool> _verifyDownload(std::string tool, std::filesystem::path file);
    void _cleanTemp() const;

    std::filesystem::path toolsDir_;
    std::filesystem::path tempDir_;
    ReleaseHosts hosts_;
    std::optional<PlatformArch> platform_;
};

// "[ToolBundler] {message}" on standard output / standard error.
void bundlerLog(const std::string& message);
void bundlerError(const std::string& message);

}  // namespace zephra
