// PlatformFfmpeg: the ffmpeg calls of the pipeline and the speech service (audio extraction,
// thumbnails, conversion to raw 16 kHz mono PCM), with ffmpeg found through the tool resolver at
// every call. Failures are step failures (BadState) carrying the messages below.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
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
    // {outputDir}/{input name without extension}.jpg: one frame at 3 s, 320 pixels wide.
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
    static std::vector<std::string> pcmArgs(const std::string& input, const std::string& format,
                                            const std::string& codec);

    ToolResolver& resolver() const { return resolver_; }

  private:
    ToolResolver& resolver_;
};

}  // namespace zephra
