/*
 * Runs ffmpeg as a child process to make an MP3, a thumbnail or raw PCM from an input file. A
 * public call first resolves the program, then hands over to its desktop coroutine, which takes
 * its arguments from a static builder and checks the exit code. Audio extraction and thumbnails
 * write a file and return its path, whereas PCM comes back as bytes read from standard output. A
 * missing program or a non-zero exit ends in BadState.
 */
#include "tools/platform_ffmpeg.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/errors.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "tools/tool_output.h"

namespace zephra {

namespace {

void log(const std::string& message) {
    moduleLog("platform_ffmpeg", message);
}

// Only the last extension is replaced: "talk.final.mp4" with "/out" and ".mp3" gives
// "/out/talk.final.mp3". Inputs that share a stem map to the same output, and the later run
// overwrites the earlier file. The folder isn't created here.
std::string outputFor(const std::string& input, const std::string& outputDir,
                      const char* extension) {
    return (std::filesystem::path(outputDir) /
            (std::filesystem::path(input).stem().string() + extension))
        .string();
}

}  // namespace

bool PlatformFfmpeg::isAvailable() const {
    return resolver_.findTool("ffmpeg").has_value();
}

std::string PlatformFfmpeg::_ffmpegPath() const {
    auto path = resolver_.findTool("ffmpeg");
    if (!path) throw BadState("ffmpeg not found (not in PATH or bundled)");
    return *path;
}

// -vn leaves the video out, and -q:a 2 asks for a variable bit rate by quality. The -y matters
// when the output exists: without it ffmpeg would ask or refuse instead of replacing the file.
std::vector<std::string> PlatformFfmpeg::extractAudioArgs(const std::string& input,
                                                          const std::string& output) {
    return {"-i", input, "-vn", "-acodec", "libmp3lame", "-q:a", "2", output, "-y"};
}

// Placed after -i, -ss works on the output side: ffmpeg decodes and discards the first three
// seconds. The -1 height follows the aspect ratio, so 1920x1080 becomes 320x180.
std::vector<std::string> PlatformFfmpeg::thumbnailArgs(const std::string& input,
                                                       const std::string& output) {
    return {"-i", input, "-ss", "00:00:03", "-vframes", "1", "-vf", "scale=320:-1", output, "-y"};
}

// format and codec must name the same sample type, since raw output has no header to tell a reader
// what it holds. One second takes 16000 * 2 = 32000 bytes as 16-bit and 64000 as 32-bit float.
// pipe:1 is standard output, so no output file or -y is needed.
std::vector<std::string> PlatformFfmpeg::pcmArgs(const std::string& input,
                                                 const std::string& format,
                                                 const std::string& codec) {
    return {"-i", input, "-ar", "16000", "-ac", "1", "-f", format, "-acodec", codec, "pipe:1"};
}

boost::asio::awaitable<std::string> PlatformFfmpeg::extractAudio(std::string input,
                                                                 std::string outputDir) {
    // Resolved before anything else, so a missing ffmpeg throws before a process is started.
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _extractAudioDesktop(ffmpeg, input, outputFor(input, outputDir, ".mp3"));
}

boost::asio::awaitable<std::string> PlatformFfmpeg::generateThumbnail(std::string input,
                                                                      std::string outputDir) {
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _thumbnailDesktop(ffmpeg, input, outputFor(input, outputDir, ".jpg"));
}

boost::asio::awaitable<std::string> PlatformFfmpeg::convertToS16PCM(std::string input) {
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _convertPcmDesktop(ffmpeg, input, "s16le", "pcm_s16le");
}

boost::asio::awaitable<std::string> PlatformFfmpeg::convertToF32PCM(std::string input) {
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _convertPcmDesktop(ffmpeg, input, "f32le", "pcm_f32le");
}

boost::asio::awaitable<std::string> PlatformFfmpeg::_extractAudioDesktop(std::string ffmpeg,
                                                                         std::string input,
                                                                         std::string output) {
    // The exit code alone decides success; the output file isn't looked at before its path is
    // returned.
    ProcessResult r = co_await runProcess(ffmpeg, extractAudioArgs(input, output));
    if (r.exitCode != 0) {
        throw BadState(fmt::format("ffmpeg extract_audio failed (rc={}): {}", r.exitCode,
                                   firstCharacters(r.err, 500)));
    }
    log("Extracted audio (desktop): " + output);
    co_return output;
}

boost::asio::awaitable<std::string> PlatformFfmpeg::_thumbnailDesktop(std::string ffmpeg,
                                                                      std::string input,
                                                                      std::string output) {
    ProcessResult r = co_await runProcess(ffmpeg, thumbnailArgs(input, output));
    if (r.exitCode != 0) throw BadState(fmt::format("ffmpeg thumbnail failed (rc={})", r.exitCode));
    log("Thumbnail generated (desktop): " + output);
    co_return output;
}

// The whole conversion is held in memory: a minute of 32-bit float is 60 * 64000 = 3,840,000
// bytes.
boost::asio::awaitable<std::string> PlatformFfmpeg::_convertPcmDesktop(std::string ffmpeg,
                                                                       std::string input,
                                                                       std::string format,
                                                                       std::string codec) {
    ProcessResult r = co_await runProcess(ffmpeg, pcmArgs(input, format, codec));
    if (r.exitCode != 0) {
        throw BadState("ffmpeg PCM conversion failed: " + firstCharacters(r.err, 300));
    }
    // Moved because r.out is a member and would otherwise be copied, sample data and all.
    co_return std::move(r.out);
}

}  // namespace zephra
