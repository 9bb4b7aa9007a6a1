// PlatformFfmpeg: the ffmpeg calls of the pipeline and the speech service (audio extraction,
// thumbnails, conversion to raw 16 kHz mono PCM), with ffmpeg found through the tool resolver at
// every call. Failures are step failures (BadState) carrying the messages below.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_resolver.h"

namespace zephra {

class PlatformFfmpeg {
  public:
    explicit PlatformFfmpeg(ToolResolver& resolver) : resolver_(resolver) {}

    bool isAvailable() const;
    // The resolved path; fails with "ffmpeg not found (not in PATH or bundled)".
    std::string _ffmpegPath() const;

    // {outputDir}/{input name without extension}.mp3
    boost::asio::awaitable<std::string> extractAudio(std::string input, std::string outputDir);
    // {outputDir}/{input name without extension}.jpg: one frame at 3 s (the middle of a shorter
    // clip), 320 pixels wide.
    boost::asio::awaitable<std::string> generateThumbnail(std::string input, std::string outputDir);
    // 16 kHz mono little-endian samples: 16-bit signed, or 32-bit float.
    boost::asio::awaitable<std::string> convertToS16PCM(std::string input);
    boost::asio::awaitable<std::string> convertToF32PCM(std::string input);

    boost::asio::awaitable<std::string> _extractAudioDesktop(std::string ffmpeg, std::string input,
                                                             std::string output);
    boost::asio::awaitable<std::string> _thumbnailDesktop(std::string ffmpeg, std::string input,
                                                          std::string output);
    boost::asio::awaitable<std::string> _convertPcmDesktop(std::string ffmpeg, std::string input,
                                                           std::string format, std::string codec);

    // The argument lists, in order (without the program).
    static std::vector<std::string> extractAudioArgs(const std::string& input,
                                                     const std::string& output);
    static std::vector<std::string> thumbnailArgs(const std::string& input,
                                                  const std::string& output);
    // The same with the frame taken at this many seconds.
    static std::vector<std::string> thumbnailArgs(const std::string& input,
                                                  const std::string& output, double seconds);
    // The input's length from the "Duration: HH:MM:SS.ss" line ffmpeg prints; nothing when the
    // line is missing or reads "N/A".
    static std::optional<double> durationFromLog(std::string_view log);
    static std::vector<std::string> pcmArgs(const std::string& input, const std::string& format,
                                            const std::string& codec);

    ToolResolver& resolver() const { return resolver_; }

  private:
    ToolResolver& resolver_;
};

// One thumbnail frame from input into output with the ffmpeg program: at 3 s, or, when that
// wrote no frame and the clip is shorter, at its middle. A non-zero exit fails with "ffmpeg
// thumbnail failed (rc={code})"; an exit of 0 that left no new file fails with "ffmpeg wrote no
// thumbnail for {input}" (ffmpeg ends well when there is no frame at the seek time).
boost::asio::awaitable<void> writeThumbnail(std::string ffmpeg, std::string input,
                                            std::string output);

}  // namespace zephra
