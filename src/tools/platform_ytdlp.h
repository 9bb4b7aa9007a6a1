// PlatformYtdlp: downloads linked media with yt-dlp (found through the tool resolver at every
// call) into a folder and picks the newest media file and image it left there.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_resolver.h"

namespace zephra {

struct DownloadResult {
    std::string file;
    bool thumbnailGrabbed = false;
    std::optional<std::string> thumbnailPath;
    // Never filled by this system; kept for the record's JSON form.
    std::optional<std::string> title;

    // {"file", "thumbnail_grabbed", "thumbnail_path", "title"}
    boost::json::object toJson() const;
    static DownloadResult fromJson(const boost::json::object& json);
};

// ".mp4", ".mkv", ".webm", ".avi", ".mov", ".flv" plus ".mp3", ".m4a", ".wav", ".ogg", ".opus",
// ".flac", ".aac" (lower-cased, with the dot).
bool isMediaExtension(std::string_view lowerExt);
// ".jpg", ".jpeg", ".png", ".webp".
bool isImageExtension(std::string_view lowerExt);

// What a download left in a folder: the newest regular media file and the newest regular image
// (by last-modified time, the folder listed once, not recursively).
struct DownloadedFiles {
    std::optional<std::filesystem::path> media;
    std::optional<std::filesystem::path> image;
};
DownloadedFiles newestDownloadedFiles(const std::filesystem::path& dir);

// What a failed yt-dlp run means to the person who gave the link.
enum class YtdlpFailure {
    NoMedia,            // the address has nothing yt-dlp can download (an ordinary web page)
    Unreachable,        // the address could not be reached
    HttpError,          // the server answered with an HTTP error
    FormatUnavailable,  // the quality asked for is not offered
    Unavailable,        // the video exists but is private, removed or blocked
    Other,
};

// Reads yt-dlp's standard error (and its exit). "finished but no media file found" counts as
// NoMedia.
YtdlpFailure classifyYtdlpFailure(std::string_view output);
// One sentence for a person: "This address has no video or audio that can be downloaded", "This
// address could not be reached", "The address answered with HTTP error 404", …
std::string ytdlpFailureSentence(YtdlpFailure failure, std::string_view output,
                                 std::string_view quality);

class PlatformYtdlp {
  public:
    explicit PlatformYtdlp(ToolResolver& resolver) : resolver_(resolver) {}

    bool isAvailable() const;
    // The resolved path; fails with "yt-dlp not found (not in PATH or bundled)".
    std::string _ytdlpPath() const;

    // Downloads url into outputDir with the format selector. A url starting with "-" is refused
    // (std::invalid_argument) so it can never be read as an option.
    boost::asio::awaitable<DownloadResult> download(const std::string& url,
                                                    const std::string& outputDir,
                                                    const std::string& format);
    boost::asio::awaitable<DownloadResult> _downloadDesktop(const std::string& ytdlp,
                                                            const std::string& url,
                                                            const std::string& outputDir,
                                                            const std::string& format);

    // The format selector for a quality setting: "best" becomes "b" (the same choice; yt-dlp warns
    // about the long form), anything else is passed as it is.
    static std::string formatSelector(std::string_view quality);

    // "-f", formatSelector(format), "--write-info-json", "--write-thumbnail", "-o",
    // {outputDir}/%(title)s.%(ext)s, url. Throws std::invalid_argument for a url starting with "-".
    static std::vector<std::string> downloadArgs(const std::string& url,
                                                 const std::string& outputDir,
                                                 const std::string& format);

    // Runs the program with a download's arguments and returns what it left in outputDir; a
    // non-zero exit fails (ToolFailure, with the whole standard error) with "yt-dlp failed
    // (rc={code}): {first 500 characters of its standard error}".
    static boost::asio::awaitable<DownloadedFiles> runDownload(std::string ytdlp,
                                                               std::vector<std::string> args,
                                                               std::filesystem::path outputDir);

  private:
    ToolResolver& resolver_;
};

}  // namespace zephra
