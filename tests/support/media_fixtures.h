// Test inputs made on the spot with real tools: tones and test videos from ffmpeg's lavfi
// sources, spoken sentences from espeak-ng, archives from zip and tar; and reading the line logs
// the test stand-ins write.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zephra::test {

// A mono 440 Hz tone of the given length (WAV at 44.1 kHz).
std::filesystem::path makeTone(const std::filesystem::path& path, double seconds);
// A small MP4 with a test picture (640x360) and a tone.
std::filesystem::path makeTestVideo(const std::filesystem::path& path, double seconds);
// The sentence spoken by espeak-ng, as WAV.
std::filesystem::path makeSpeech(const std::filesystem::path& path, const std::string& sentence);

// Runs a shell command line (test inputs only); throws when it exits non-zero.
void runShell(const std::string& commandLine);

// The lines of a text file; empty when it does not exist.
std::vector<std::string> readLines(const std::filesystem::path& path);

// Width and height of the first video stream, read with ffprobe.
std::pair<int, int> videoSize(const std::filesystem::path& path);

}  // namespace zephra::test
