/*
 * Makes media files by running command line tools and reads back simple facts about files. The
 * makers go through run, which turns a failed tool into an exception, and return the path they
 * were given so that a call can be used in place.
 */
#include "support/media_fixtures.h"

#include <fstream>
#include <stdexcept>

#include "core/process_runner.h"

namespace zephra::test {

namespace {

void run(const std::string& program, const std::vector<std::string>& args) {
    const ProcessResult r = runProcessSync(program, args);
    if (r.exitCode != 0) {
        // Puts the start of the tool's error output in the exception, capped at 2000 characters to
        // keep it readable.
        throw std::runtime_error(program + " failed (" + std::to_string(r.exitCode) +
                                 "): " + r.err.substr(0, 2000));
    }
}

}  // namespace

std::filesystem::path makeTone(const std::filesystem::path& path, double seconds) {
    // The duration becomes text with six decimals, so 1.5 is passed as "1.500000"; -y overwrites
    // an existing file instead of asking.
    run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                   "-ac", "1", path.string(), "-y"});
    return path;
}

std::filesystem::path makeTestVideo(const std::filesystem::path& path, double seconds) {
    const std::string d = std::to_string(seconds);
    run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10:duration=" + d,
                   "-f", "lavfi", "-i", "sine=frequency=330:duration=" + d, "-shortest", "-c:v",
                   "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.string(), "-y"});
    return path;
}

std::filesystem::path makeSpeech(const std::filesystem::path& path, const std::string& sentence) {
    run("espeak-ng", {"-w", path.string(), sentence});
    return path;
}

void runShell(const std::string& commandLine) {
    // The shell reports the status of its last command, so in "a; b" a failure of a goes
    // unnoticed, while "a && b" reports it.
    run("sh", {"-c", commandLine});
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::pair<int, int> videoSize(const std::filesystem::path& path) {
    const ProcessResult r =
        runProcessSync("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width,height", "-of", "csv=p=0:s=x", path.string()});
    // For output "640x360" the x is at 3, giving 640 and 360; stoi stops at the line break. A
    // failed probe or a file without video gives {0, 0} rather than an exception.
    const auto x = r.out.find('x');
    if (r.exitCode != 0 || x == std::string::npos) return {0, 0};
    return {std::stoi(r.out.substr(0, x)), std::stoi(r.out.substr(x + 1))};
}

}  // namespace zephra::test
