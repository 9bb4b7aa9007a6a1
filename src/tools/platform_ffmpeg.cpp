/*
 * Runs ffmpeg as a child process to pull audio, a thumbnail or raw PCM out of a media file. Each
 * conversion looks up the ffmpeg path first, so a missing tool throws BadState before any process
 * starts, then builds its argument list and awaits the run. Audio and thumbnails go to a file
 * named after the input, whose path is returned, while PCM comes back in memory through the
 * child's stdout. A non-zero exit code becomes a BadState. Thumbnails are also checked on disk,
 * since ffmpeg can end with 0 without writing a frame.
 */
#include "tools/platform_ffmpeg.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "tools/tool_output.h"

namespace zephra {

namespace {

void log(const std::string& message) {
    moduleLog("platform_ffmpeg", message);
}

// Only the last extension is replaced: "talk.v2.mp4" with ".mp3" gives "talk.v2.mp3" in outputDir.
// Inputs that share a stem share one output path.
std::string outputFor(const std::string& input, const std::string& outputDir,
                      const char* extension) {
    return (std::filesystem::path(outputDir) /
            (std::filesystem::path(input).stem().string() + extension))
        .string();
}

// A file's last change and size, to tell whether a run wrote it.
struct FileStamp {
    // Becomes true only after both the time and the size were read, so a half-read stamp counts as
    // no file.
    bool exists = false;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
};

FileStamp stampOf(const std::string& path) {
    std::error_code ec;
    FileStamp stamp;
    if (!std::filesystem::is_regular_file(path, ec)) return stamp;
    stamp.modified = std::filesystem::last_write_time(path, ec);
    if (ec) return stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    stamp.exists = !ec;
    return stamp;
}

// Compares with a stamp taken before the run, so a picture left by an earlier run is not taken for
// a new one. An empty file counts as not written.
bool writtenSince(const std::string& path, const FileStamp& before) {
    const FileStamp after = stampOf(path);
    if (!after.exists || after.size == 0) return false;
    return !before.exists || after.modified != before.modified || after.size != before.size;
}

// Must equal the "00:00:03" in the two-argument thumbnailArgs: writeThumbnail uses it to decide
// whether that seek went past the end.
constexpr double kThumbnailSeconds = 3.0;

}  // namespace

bool PlatformFfmpeg::isAvailable() const {
    return resolver_.findTool("ffmpeg").has_value();
}

std::string PlatformFfmpeg::_ffmpegPath() const {
    auto path = resolver_.findTool("ffmpeg");
    if (!path) throw BadState("ffmpeg not found (not in PATH or bundled)");
    return *path;
}

// -vn drops the video stream, and -y overwrites an existing output instead of asking.
std::vector<std::string> PlatformFfmpeg::extractAudioArgs(const std::string& input,
                                                          const std::string& output) {
    return {"-i", input, "-vn", "-acodec", "libmp3lame", "-q:a", "2", output, "-y"};
}

std::vector<std::string> PlatformFfmpeg::thumbnailArgs(const std::string& input,
                                                       const std::string& output) {
    return {"-i", input, "-ss", "00:00:03", "-vframes", "1", "-vf", "scale=320:-1", output, "-y"};
}

std::vector<std::string> PlatformFfmpeg::thumbnailArgs(const std::string& input,
                                                       const std::string& output, double seconds) {
    // Fixed to milliseconds: half of a 2.5 s clip is passed as "1.250".
    return {"-i",           input,  "-ss", fmt::format("{:.3f}", seconds), "-vframes", "1", "-vf",
            "scale=320:-1", output, "-y"};
}

// Reads the duration ffmpeg prints in its log: "Duration: 00:01:02.50" gives 62.5. "Duration: N/A"
// fails the colon test and gives nothing.
std::optional<double> PlatformFfmpeg::durationFromLog(std::string_view log) {
    const std::size_t at = log.find("Duration: ");
    if (at == std::string_view::npos) return std::nullopt;
    // 10 is the length of "Duration: ". substr shortens the piece at the end of the log, so the
    // size test must come before the indexing.
    const std::string_view text = log.substr(at + 10, 11);  // HH:MM:SS.ss
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    const auto parsed = [](std::string_view part, auto& into) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), into);
        // The whole part must be consumed, so "1x" is refused rather than read as 1.
        return ec == std::errc() && end == part.data() + part.size();
    };
    std::string_view secondsText = text.substr(6);
    // A shorter fraction leaves other characters in the 11-character window: "02.5," is cut to
    // "02.5".
    secondsText = secondsText.substr(0, secondsText.find_first_not_of("0123456789."));
    if (!parsed(text.substr(0, 2), hours) || !parsed(text.substr(3, 2), minutes) ||
        !parsed(secondsText, seconds)) {
        return std::nullopt;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The strings are taken by value so that they live in the coroutine frame across the waits.
boost::asio::awaitable<void> writeThumbnail(std::string ffmpeg, std::string input,
                                            std::string output) {
    const FileStamp before = stampOf(output);
    ProcessResult r = co_await runProcess(ffmpeg, PlatformFfmpeg::thumbnailArgs(input, output));
    if (r.exitCode != 0) throw BadState(fmt::format("ffmpeg thumbnail failed (rc={})", r.exitCode));
    if (writtenSince(output, before)) co_return;
    // Seeking past the end of a short clip gives no frame, and ffmpeg still ends with 0.
    const auto duration = PlatformFfmpeg::durationFromLog(r.err);
    // An unknown or zero duration leaves no middle to seek to, and a clip of 3 s or more gets no
    // second try; these end in the throw below.
    if (duration && *duration > 0 && *duration < kThumbnailSeconds) {
        log(fmt::format("No frame at 3 s in {} ({:.2f} s long); taking the middle", input,
                        *duration));
        r = co_await runProcess(ffmpeg,
                                PlatformFfmpeg::thumbnailArgs(input, output, *duration / 2));
        if (r.exitCode != 0) {
            throw BadState(fmt::format("ffmpeg thumbnail failed (rc={})", r.exitCode));
        }
        // The stamp from before the first run still serves, as that run wrote nothing that
        // counted.
        if (writtenSince(output, before)) co_return;
    }
    throw BadState("ffmpeg wrote no thumbnail for " + input);
}

// Output is 16 kHz mono on stdout. A pipe has no file extension to tell the container, so -f must
// name it.
std::vector<std::string> PlatformFfmpeg::pcmArgs(const std::string& input,
                                                 const std::string& format,
                                                 const std::string& codec) {
    return {"-i", input, "-ar", "16000", "-ac", "1", "-f", format, "-acodec", codec, "pipe:1"};
}

boost::asio::awaitable<std::string> PlatformFfmpeg::extractAudio(std::string input,
                                                                 std::string outputDir) {
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _extractAudioDesktop(ffmpeg, input, outputFor(input, outputDir, ".mp3"));
}

boost::asio::awaitable<std::string> PlatformFfmpeg::generateThumbnail(std::string input,
                                                                      std::string outputDir) {
    const std::string ffmpeg = _ffmpegPath();
    co_return co_await _thumbnailDesktop(ffmpeg, input, outputFor(input, outputDir, ".jpg"));
}

// Two bytes a sample make 32000 bytes per second of audio; convertToF32PCM gives twice that.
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
    // Throws when no new picture was written, so the path is returned only for a fresh, non-empty
    // file.
    co_await writeThumbnail(ffmpeg, input, output);
    log("Thumbnail generated (desktop): " + output);
    co_return output;
}

boost::asio::awaitable<std::string> PlatformFfmpeg::_convertPcmDesktop(std::string ffmpeg,
                                                                       std::string input,
                                                                       std::string format,
                                                                       std::string codec) {
    ProcessResult r = co_await runProcess(ffmpeg, pcmArgs(input, format, codec));
    if (r.exitCode != 0) {
        throw BadState("ffmpeg PCM conversion failed: " + firstCharacters(r.err, 300));
    }
    // A member of a local is not moved implicitly; without std::move the whole audio buffer would
    // be copied.
    co_return std::move(r.out);
}

}  // namespace zephra
