/*
 * Installs command-line tools into an application folder and reports on their versions. ensureTool
 * returns an installed copy or runs the chain in _downloadAndInstall: download to a partial file,
 * rename, verify the checksum, unpack if needed, find the binary, and put it in place by rename.
 * Expected failures along that chain are logged and become an empty result. The query methods
 * reuse the same lookups, run the binary for its version and ask the release API for the newest
 * tag.
 */
#include "tools/tool_bundler.h"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <mutex>
#include <regex>
#include <system_error>

#include "core/json_util.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "core/tokens.h"
#include "net/http_client.h"
#include "net/resumable_download.h"
#include "tools/archive_unpack.h"
#include "tools/release_checksums.h"

namespace zephra {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kUserAgent = "Zephrahold-ToolBundler";
// The names ensureTool accepts and the order getAllToolInfo follows. The error text in
// _validateToolName spells them out separately, so a new tool has to be added in both places.
constexpr const char* kToolNames[] = {"ffmpeg", "yt-dlp", "whisper"};

}  // namespace

void bundlerLog(const std::string& message) {
    consoleLine("[ToolBundler] " + message);
}

void bundlerError(const std::string& message) {
    errorLine("[ToolBundler] " + message);
}

// Only composes paths; the folders are created during an installation. The temporary folder lies
// inside the tools folder, so both are normally on one file system.
ToolBundler::ToolBundler(fs::path appSupportDir, ReleaseHosts hosts)
    : toolsDir_(appSupportDir / "tools"),
      tempDir_(appSupportDir / "tools" / ".tmp"),
      hosts_(std::move(hosts)) {}

std::string ToolBundler::currentPlatform() {
#if defined(__APPLE__)
    return "macOS";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

// "aarch64\n" is trimmed and becomes "arm64". Every other answer, including empty output from a
// failed run, ends as "x86_64".
std::string ToolBundler::currentArch() {
    try {
        const ProcessResult r = runProcessSync("uname", {"-m"});
        const std::string_view machine = trimText(r.out);
        if (machine == "arm64" || machine == "aarch64") return "arm64";
    } catch (const std::exception&) {
        // uname missing: the default below.
    }
    return "x86_64";
}

// A set platform_ replaces detection entirely; otherwise each call detects again, which starts
// uname.
PlatformArch ToolBundler::platform() const {
    return platform_ ? *platform_ : PlatformArch{currentPlatform(), currentArch()};
}

// An exact, case-sensitive match, so "FFmpeg" is refused. ensureTool calls this first, before the
// name becomes part of a file path or a source lookup.
void ToolBundler::_validateToolName(const std::string& tool) {
    for (const char* name : kToolNames) {
        if (tool == name) return;
    }
    throw std::invalid_argument(
        fmt::format("Unknown tool \"{}\". Supported: ffmpeg, yt-dlp, whisper", tool));
}

// Tries the bare name, then ".exe", then ".bin", and the first that exists wins.
// _downloadAndInstall writes the bare name, so a fresh installation takes precedence over a
// suffixed file.
std::optional<std::string> ToolBundler::_findBundledBinary(const std::string& tool) const {
    std::error_code ec;
    if (!fs::is_directory(toolsDir_, ec)) return std::nullopt;
    for (const std::string& name : {tool, tool + ".exe", tool + ".bin"}) {
        if (fs::exists(toolsDir_ / name, ec)) return (toolsDir_ / name).string();
    }
    return std::nullopt;
}

std::optional<std::string> ToolBundler::_findSystemBinary(const std::string& tool) const {
    if (std::string found = findExecutable(tool); !found.empty()) return found;
    return std::nullopt;
}

// Only the tools folder counts as installed: a copy on the system's PATH doesn't stop the
// download. An existing copy is returned as it is, with no version check.
boost::asio::awaitable<std::optional<std::string>> ToolBundler::ensureTool(std::string tool,
                                                                           Progress progress) {
    _validateToolName(tool);
    if (auto installed = _findBundledBinary(tool)) co_return installed;
    co_return co_await _downloadAndInstall(tool, progress);
}

// The more specific key wins: for macOS on arm64, "macOS_arm64" is tried before "macOS". An empty
// result makes _findFileInExtraction search by name alone.
std::string ToolBundler::_resolveBinarySubPath(const ToolSource& source, const std::string& system,
                                               const std::string& arch) {
    if (auto it = source.binaryPaths.find(system + "_" + arch); it != source.binaryPaths.end()) {
        return it->second;
    }
    if (auto it = source.binaryPaths.find(system); it != source.binaryPaths.end()) {
        return it->second;
    }
    return "";
}

std::optional<fs::path> ToolBundler::_findFileInExtraction(const fs::path& directory,
                                                           const std::string& subPath,
                                                           const std::string& tool) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link at the expected place is not accepted and the
    // search below takes over.
    if (!subPath.empty() && fs::is_regular_file(fs::symlink_status(directory / subPath, ec))) {
        return directory / subPath;
    }
    // For "whisper" these are "whisper", "whisper-cli" and "whisper_cli". The first file met with
    // one of these names is returned, and the order of directory iteration is unspecified.
    const std::string names[] = {tool, tool + "-cli", tool + "_cli"};
    for (auto it = fs::recursive_directory_iterator(directory, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links and is true for a link to a file, so links need their own
        // test.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        for (const auto& wanted : names) {
            if (name == wanted) return it->path();
        }
    }
    return std::nullopt;
}

// progress is held by reference and must outlive the await. It gets a fraction, such as 0.25 for
// 50 of 200 bytes, and isn't called while the total is unknown.
boost::asio::awaitable<void> ToolBundler::_downloadFile(std::string location, fs::path file,
                                                        const Progress& progress) {
    HttpClient client(co_await boost::asio::this_coro::executor, kUserAgent);
    HttpRequest request;
    request.url = location;
    request.httpsOnlyRemote = true;
    const ResumableDownload result = co_await downloadResumable(
        client, request, file, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            if (progress && total) {
                progress(static_cast<double>(received) / static_cast<double>(*total));
            }
        });
    // 206 is the reply to a range request, which a resumed download gets, so it counts as success
    // beside 200.
    if (result.status != 200 && result.status != 206) {
        throw std::runtime_error(fmt::format("HTTP {} downloading {}", result.status, location));
    }
}

boost::asio::awaitable<bool> ToolBundler::_extractArchive(fs::path archive, fs::path directory,
                                                          std::string format) {
    if (!isKnownArchiveFormat(format)) {
        bundlerError("Unknown archive type: " + format);
        co_return false;
    }
    std::string why;
    const bool ok = co_await unpackArchive(archive, directory, format, &why);
    if (!ok) bundlerError(fmt::format("Unpacking {} failed: {}", archive.string(), why));
    co_return ok;
}

// Fails closed: without a published digest the answer is false, the same as for a mismatch. The
// source is dereferenced unchecked, so the tool must be one that has a source entry.
boost::asio::awaitable<bool> ToolBundler::_verifyDownload(std::string tool, fs::path file) {
    const ToolSource* source = findToolSource(tool);
    const PlatformArch where = platform();
    const auto asset = toolAssetName(*source, where);
    HttpClient client(co_await boost::asio::this_coro::executor, kUserAgent);
    std::string expected;
    try {
        // Thrown inside the try so that a missing asset name takes the same path as a failed
        // fetch: logged, then false.
        if (!asset) throw std::runtime_error("the download location publishes no checksum");
        expected =
            co_await publishedSha256(client, toolChecksumSource(*source, where, hosts_), *asset);
    } catch (const std::exception& e) {
        bundlerError(
            fmt::format("No published SHA-256 for {}: {}; not installing", tool, e.what()));
        co_return false;
    }
    const std::string actual = sha256FileHex(file.string());
    // An exact text comparison. publishedSha256 returns lower case, so the file's digest has to be
    // lower case too.
    if (actual != expected) {
        bundlerError(fmt::format("Checksum mismatch for {}: expected {}, got {}; not installing",
                                 tool, expected, actual));
        co_return false;
    }
    co_return true;
}

// Returns the installed path, or nothing after logging why. The file names depend on tool and
// format alone, so a later attempt uses the same paths as this one.
boost::asio::awaitable<std::optional<std::string>> ToolBundler::_downloadAndInstall(
    std::string tool, const Progress& progress) {
    const ToolSource* source = findToolSource(tool);
    const PlatformArch where = platform();
    const auto location = toolDownloadUrl(*source, where, hosts_);
    if (!location) {
        bundlerError(
            fmt::format("No download URL for {} on {}/{}", tool, where.system, where.arch));
        co_return std::nullopt;
    }
    // Archive formats are keyed by system, not by architecture. No entry means the download is the
    // program itself: the name is then "yt-dlp_download", against "ffmpeg_download.zip" with a zip
    // format.
    std::optional<std::string> format;
    if (auto it = source->formats.find(where.system); it != source->formats.end()) {
        format = it->second;
    }
    const std::string downloadName = tool + "_download" + (format ? "." + *format : "");
    const fs::path target = tempDir_ / downloadName;
    const fs::path partial = target.string() + ".partial";
    const fs::path extractDir = tempDir_ / (tool + "_extract");
    const fs::path installed = toolsDir_ / tool;
    std::optional<std::string> result;
    std::error_code ec;
    try {
        fs::create_directories(toolsDir_);
        fs::create_directories(tempDir_);
        // If this throws, the partial file stays, and the next attempt hands the same path to
        // downloadResumable.
        co_await _downloadFile(*location, partial, progress);
        fs::remove(target, ec);
        // The plain name appears only once the download has finished, so an interrupted one never
        // carries it. The removal above clears a leftover from an earlier run, and its error is
        // ignored because there is usually none to remove.
        fs::rename(partial, target);

        if (fs::file_size(target) == 0) {
            bundlerError("Downloaded file is empty: " + target.string());
            fs::remove(target, ec);
        } else if (!co_await _verifyDownload(tool, target)) {
            fs::remove(target, ec);
        } else {
            std::optional<fs::path> binary;
            if (!format) {
                binary = target;
            } else {
                // Cleared first, or the name search could find a binary left by an earlier
                // extraction.
                fs::remove_all(extractDir, ec);
                fs::create_directories(extractDir);
                if (!co_await _extractArchive(target, extractDir, *format)) {
                    bundlerError("Failed to extract archive for " + tool);
                } else if (!(binary = _findFileInExtraction(
                                 extractDir,
                                 _resolveBinarySubPath(*source, where.system, where.arch), tool))) {
                    bundlerError("Could not locate binary in extracted archive for " + tool);
                }
            }
            if (binary) {
                // Copied beside its place and renamed over it, so a running copy is never
                // overwritten in place.
                const fs::path staging = toolsDir_ / ("." + tool + ".new");
                fs::copy_file(*binary, staging, fs::copy_options::overwrite_existing);
                // The execute bits are added to the staging copy, before the rename, so the
                // installed name never refers to a file that lacks them.
                fs::permissions(
                    staging, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
                fs::rename(staging, installed);
                bundlerLog(fmt::format("Installed {} -> {}", tool, installed.string()));
                result = installed.string();
            }
            // Reached whether or not a binary was found. By now the program has been copied, so
            // the download and the extraction folder are no longer needed.
            fs::remove(target, ec);
            fs::remove_all(extractDir, ec);
        }
    } catch (const std::exception& e) {
        bundlerError(fmt::format("Error installing {}: {}", tool, e.what()));
        // Leaves the result empty after a throw; the cleanup below still runs because the
        // exception ends here.
        result.reset();
    }
    _cleanTemp();
    co_return result;
}

// Removes the folder only when it is empty, so a partial download survives for the next attempt.
// Errors are ignored, as a leftover folder does no harm.
void ToolBundler::_cleanTemp() const {
    std::error_code ec;
    if (fs::is_directory(tempDir_, ec) && fs::is_empty(tempDir_, ec)) fs::remove(tempDir_, ec);
}

// Runs the binary at path and takes the first capture group of the source's pattern. A pattern
// without a group, a non-zero exit, output that doesn't match or an exception all give nothing.
boost::asio::awaitable<std::optional<std::string>> ToolBundler::getInstalledVersion(
    std::string tool, std::string path) {
    try {
        const ToolSource* source = findToolSource(tool);
        if (!source) co_return std::nullopt;
        const ProcessResult r = co_await runProcess(path, source->versionArgs);
        if (r.exitCode != 0) co_return std::nullopt;
        // Kept in a named string because the match results hold iterators into it; they would
        // dangle with a temporary.
        const std::string out(trimText(r.out));
        std::smatch m;
        if (std::regex_search(out, m, std::regex(source->versionPattern)) && m.size() > 1) {
            co_return m[1].str();
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Nothing means the version is unknown, not that the tool is up to date. An exception is logged,
// while a status other than 200 or a reply without a text tag_name gives nothing silently.
boost::asio::awaitable<std::optional<std::string>> ToolBundler::getLatestVersion(std::string tool) {
    const ToolSource* source = findToolSource(tool);
    if (!source) co_return std::nullopt;
    HttpClient client(co_await boost::asio::this_coro::executor, kUserAgent);
    std::optional<std::string> version;
    try {
        HttpRequest request;
        request.url = latestReleaseUrl(*source, hosts_);
        request.headers = {{"Accept", "application/vnd.github.v3+json"},
                           {"User-Agent", kUserAgent}};
        request.httpsOnlyRemote = true;
        request.timeout = std::chrono::seconds(30);
        const HttpResponse reply = co_await client.send(request);
        if (reply.status == 200) {
            const json::value body = parseJson(reply.body);
            if (const auto* tag =
                    body.is_object() ? body.get_object().if_contains("tag_name") : nullptr;
                tag && tag->is_string()) {
                version = std::string(tag->get_string());
            }
        }
    } catch (const std::exception& e) {
        bundlerError(fmt::format("Failed to check latest version for {}: {}", tool, e.what()));
        version.reset();
    }
    // Placed after the try block so that it runs after a success and after a caught failure alike.
    client.close();
    co_return version;
}

// Looks at the bundled copy alone, and any unknown version answers false. The test is for
// difference, not order, so a latest tag with a lower number would also count as an update.
boost::asio::awaitable<bool> ToolBundler::isUpdateAvailable(std::string tool) {
    const auto path = _findBundledBinary(tool);
    if (!path) co_return false;
    const auto installed = co_await getInstalledVersion(tool, *path);
    if (!installed) co_return false;
    const auto latest = co_await getLatestVersion(tool);
    if (!latest) co_return false;
    // Release tags often start with 'v' while programs print the bare number: "v1.7.2" and "1.7.2"
    // both become "1.7.2" and compare as equal.
    auto normal = [](std::string_view v) {
        if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
        return std::string(trimText(v));
    };
    co_return normal(*installed) != normal(*latest);
}

// A bundled copy takes precedence over one on the system. All four keys are present in either
// branch, with null for an unknown path or version.
boost::asio::awaitable<json::object> ToolBundler::getToolInfo(std::string tool) {
    std::optional<std::string> path = _findBundledBinary(tool);
    std::string source = "bundled";
    if (!path) {
        path = _findSystemBinary(tool);
        source = path ? "system" : "missing";
    }
    json::object info;
    info["path"] = path ? json::value(*path) : json::value(nullptr);
    if (path) {
        const auto version = co_await getInstalledVersion(tool, *path);
        info["version"] = version ? json::value(*version) : json::value(nullptr);
        info["source"] = source;
        // For a system copy this is false, because isUpdateAvailable finds no bundled binary. For
        // a bundled one it runs the program a second time and makes a network request.
        info["updateAvailable"] = co_await isUpdateAvailable(tool);
    } else {
        info["version"] = nullptr;
        info["source"] = source;
        info["updateAvailable"] = false;
    }
    co_return info;
}

boost::asio::awaitable<json::object> ToolBundler::getAllToolInfo() {
    json::object all;
    // One tool after another, each awaited before the next, so the time taken is the sum of all
    // version runs and requests.
    for (const char* tool : kToolNames) all[tool] = co_await getToolInfo(tool);
    co_return all;
}

}  // namespace zephra
