// Where the tool bundler gets each tool: the release asset per operating system and processor,
// the archive format, where the executable sits inside the archive, how to ask the program for
// its version, and where its release publishes the SHA-256 of the asset.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class AppConfig;

struct PlatformArch {
    std::string system;  // "macOS", "linux" or "windows"
    std::string arch;    // "arm64" or "x86_64"
    bool operator==(const PlatformArch&) const = default;
    std::string key() const { return system + "_" + arch; }
};

// The hosts releases come from. Defaults are the public ones; the settings tools.github_url,
// tools.github_api_url and tools.ffmpeg_macos_url replace them (read at server start).
struct ReleaseHosts {
    std::string github = "https://github.com";
    std::string githubApi = "https://api.github.com";
    std::string ffmpegMacos = "https://evermeet.cx";

    // Throws std::invalid_argument when a setting is present but not text.
    static ReleaseHosts fromConfig(const AppConfig& config);
};

struct ToolSource {
    std::string tool;
    // owner/name of the project's repository (release check and downloads).
    std::string repository;
    // Asset name per "{system}_{arch}".
    std::map<std::string, std::string> assets;
    // Archive format per system; absent for a plain executable.
    std::map<std::string, std::string> formats;
    // Executable inside the archive per "{system}_{arch}" or per system.
    std::map<std::string, std::string> binaryPaths;
    std::vector<std::string> versionArgs;
    std::string versionPattern;
    // Asset of the same release listing "{sha256}  {asset}" lines; empty when the project
    // publishes no list and the release's own asset digests serve instead.
    std::string checksumList;
};

// Where a download is verified from.
struct ChecksumSource {
    enum class Kind { list, releaseDigest, none } kind = Kind::none;
    // The checksum list, or the release API resource.
    std::string url;
};

const std::vector<ToolSource>& toolSources();
const ToolSource* findToolSource(const std::string& tool);

// The download location for the platform; nothing when the tool is not published for it.
std::optional<std::string> toolDownloadUrl(const ToolSource& source, const PlatformArch& platform,
                                           const ReleaseHosts& hosts);
// The asset's name as its checksum list names it.
std::optional<std::string> toolAssetName(const ToolSource& source, const PlatformArch& platform);
ChecksumSource toolChecksumSource(const ToolSource& source, const PlatformArch& platform,
                                  const ReleaseHosts& hosts);
// The GitHub REST resource of the latest release.
std::string latestReleaseUrl(const ToolSource& source, const ReleaseHosts& hosts);

}  // namespace zephra
