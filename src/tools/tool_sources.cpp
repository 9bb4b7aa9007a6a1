/*
 * Keeps one table describing the three tools and derives download, checksum and release locations
 * from it. Callers look up a row with findToolSource, then pass it with a platform and the hosts
 * to the other functions, which look up assets by the "{system}_{arch}" key. The macOS ffmpeg
 * build is the exception throughout: a marker stands in its asset slot, and each function that
 * reads an asset must test for it before using the text as a file name.
 */
#include "tools/tool_sources.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <stdexcept>

#include "core/app_config.h"
#include "core/text.h"

namespace zephra {

namespace {

// The macOS ffmpeg build comes from its own site, not from a release.
constexpr const char* kMacosFfmpeg = "(macOS ffmpeg build site)";

}  // namespace

// Each member already holds its public default when it is passed in, so a setting that is absent
// leaves that default standing.
ReleaseHosts ReleaseHosts::fromConfig(const AppConfig& config) {
    ReleaseHosts hosts;
    config.readTextSetting("tools", "github_url", hosts.github);
    config.readTextSetting("tools", "github_api_url", hosts.githubApi);
    config.readTextSetting("tools", "ffmpeg_macos_url", hosts.ffmpegMacos);
    return hosts;
}

// Built once, on the first call, and kept until the program ends, so references and pointers into
// it stay valid. Asset names, archive paths and formats depend on each other: the linux ffmpeg
// archives unpack into a folder named after the asset, which is why linux_arm64 needs its own
// executable path beside the general "linux" one.
const std::vector<ToolSource>& toolSources() {
    static const std::vector<ToolSource> sources = {
        {"ffmpeg",
         "BtbN/FFmpeg-Builds",
         {{"macOS_arm64", kMacosFfmpeg},
          {"macOS_x86_64", kMacosFfmpeg},
          {"linux_x86_64", "ffmpeg-master-latest-linux64-gpl.tar.xz"},
          {"linux_arm64", "ffmpeg-master-latest-linuxarm64-gpl.tar.xz"},
          {"windows_x86_64", "ffmpeg-master-latest-win64-gpl.zip"}},
         {{"macOS", "zip"}, {"linux", "tar.xz"}, {"windows", "zip"}},
         {{"macOS", "ffmpeg"},
          {"linux", "ffmpeg-master-latest-linux64-gpl/bin/ffmpeg"},
          {"linux_arm64", "ffmpeg-master-latest-linuxarm64-gpl/bin/ffmpeg"},
          {"windows", "ffmpeg-master-latest-win64-gpl/bin/ffmpeg.exe"}},
         {"-version"},
         R"(ffmpeg version (\S+))",
         "checksums.sha256"},
        {"yt-dlp",
         "yt-dlp/yt-dlp",
         {{"macOS_arm64", "yt-dlp_macos"},
          {"macOS_x86_64", "yt-dlp_macos"},
          {"linux_x86_64", "yt-dlp_linux"},
          {"linux_arm64", "yt-dlp_linux_aarch64"},
          {"windows_x86_64", "yt-dlp.exe"}},
         {},
         {},
         {"--version"},
         "^(.+)$",
         "SHA2-256SUMS"},
        {"whisper",
         "ggml-org/whisper.cpp",
         {{"macOS_arm64", "whisper-bin-macos-arm64.zip"},
          {"macOS_x86_64", "whisper-bin-macos-x86_64.zip"},
          {"linux_x86_64", "whisper-bin-linux-x86_64.zip"},
          {"linux_arm64", "whisper-bin-linux-arm64.zip"},
          {"windows_x86_64", "whisper-bin-win-x86_64.zip"}},
         {{"macOS", "zip"}, {"linux", "zip"}, {"windows", "zip"}},
         {{"macOS", "whisper-cli"}, {"linux", "whisper-cli"}, {"windows", "whisper-cli.exe"}},
         {"--version"},
         "^(.+)$",
         ""},
    };
    return sources;
}

// The pointer refers into the static table, so the caller must not free it. Names match exactly,
// case included; null means an unknown tool.
const ToolSource* findToolSource(const std::string& tool) {
    for (const auto& s : toolSources()) {
        if (s.tool == tool) return &s;
    }
    return nullptr;
}

// Nothing is returned in two cases: the platform has no entry, as with windows_arm64, or the entry
// is the macOS ffmpeg marker, which names no release asset.
std::optional<std::string> toolAssetName(const ToolSource& source, const PlatformArch& platform) {
    auto it = source.assets.find(platform.key());
    if (it == source.assets.end() || it->second == kMacosFfmpeg) return std::nullopt;
    return it->second;
}

std::optional<std::string> toolDownloadUrl(const ToolSource& source, const PlatformArch& platform,
                                           const ReleaseHosts& hosts) {
    auto it = source.assets.find(platform.key());
    if (it == source.assets.end()) return std::nullopt;
    if (it->second == kMacosFfmpeg)
        return withoutTrailingSlashes(hosts.ffmpegMacos) + "/ffmpeg/getrelease/zip";
    return fmt::format("{}/{}/releases/latest/download/{}", withoutTrailingSlashes(hosts.github),
                       source.repository, it->second);
}

// ffmpeg on macOS and unlisted platforms give Kind::none with an empty url. yt-dlp has a list and
// gives Kind::list; whisper, whose checksumList is empty, falls through to the release's own
// digests.
ChecksumSource toolChecksumSource(const ToolSource& source, const PlatformArch& platform,
                                  const ReleaseHosts& hosts) {
    if (!toolAssetName(source, platform)) return {};
    if (!source.checksumList.empty()) {
        return {ChecksumSource::Kind::list, fmt::format("{}/{}/releases/latest/download/{}",
                                                        withoutTrailingSlashes(hosts.github),
                                                        source.repository, source.checksumList)};
    }
    return {ChecksumSource::Kind::releaseDigest, latestReleaseUrl(source, hosts)};
}

std::string latestReleaseUrl(const ToolSource& source, const ReleaseHosts& hosts) {
    return fmt::format("{}/repos/{}/releases/latest", withoutTrailingSlashes(hosts.githubApi),
                       source.repository);
}

}  // namespace zephra
