// Recognition with a whisper command-line program. Two programs answer to the name "whisper":
// the Python transcriber (driven with --model/--output_dir/--output_format) and whisper.cpp's
// whisper-cli, which the tool bundler installs under that name (driven with the GGML model file
// of the catalogue, a 16 kHz WAV copy of the audio and -otxt). Which one is installed is read
// from its --help text once per program file.
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/errors.h"
#include "core/fs.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "stt/stt_service.h"
#include "tools/tool_output.h"

namespace zephra {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// For the log only: nothing is quoted, so the arguments "-f" and "a b.wav" read as "-f a b.wav".
// The program itself gets the separate list.
std::string joined(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    return line;
}

// The newest regular ".txt" file directly in dir.
std::optional<fs::path> newestTextFile(const fs::path& dir) {
    std::optional<fs::path> best;
    fs::file_time_type bestTime{};
    std::error_code ec;
    // A directory that cannot be opened gives an empty loop, and so no result.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".txt") continue;
        const auto t = entry.last_write_time(ec);
        // The file may vanish between being listed and being asked for its time.
        if (ec) continue;
        // The first file is taken through !best, not by comparison: the file clock's epoch is up
        // to the library, so real times may lie below the zero in bestTime. Of two equal times the
        // first one met stays.
        if (!best || t > bestTime) {
            best = entry.path();
            bestTime = t;
        }
    }
    return best;
}

// Argument lists are built outside the coroutines: GCC 12 cannot keep a braced list of string
// literals in a coroutine frame.
std::vector<std::string> wavCopyArgs(const std::string& input, const std::string& wav) {
    // One channel of 16-bit samples at 16 kHz; -y overwrites a copy left from an earlier run
    // instead of asking.
    return {"-i", input, "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav, "-y"};
}

std::vector<std::string> whisperCppArgs(const std::string& model, const std::string& input,
                                        const std::string& outputBase) {
    // -of takes a path without extension and the program adds ".txt": /out/talk becomes
    // /out/talk.txt.
    return {"-m", model, "-f", input, "-otxt", "-of", outputBase, "-np"};
}

std::vector<std::string> whisperPythonArgs(const std::string& audio, const std::string& model,
                                           const std::string& outputDir) {
    return {audio, "--model", model, "--output_dir", outputDir, "--output_format", "txt"};
}

std::vector<std::string> helpArgs() {
    return {"--help"};
}

}  // namespace

boost::asio::awaitable<bool> SttService::_isWhisperCppProgram(std::string program) {
    std::error_code ec;
    // The modification time is part of the key, so a program replaced under the same path is asked
    // again. If the time cannot be read, a fixed value stands in and the path alone decides.
    const auto stamp = fs::last_write_time(program, ec).time_since_epoch().count();
    const std::string key = program + "@" + std::to_string(stamp);
    if (auto it = programFlavours_.find(key); it != programFlavours_.end()) co_return it->second;
    bool cpp = false;
    try {
        ProcessResult r = co_await runProcess(program, helpArgs());
        // Both streams are searched, as a program may print its help on either; the exit code does
        // not matter.
        cpp = (r.out + r.err).find("--output-txt") != std::string::npos;
    } catch (const std::exception&) {
        // A program that cannot be run counts as the Python flavour.
        cpp = false;
    }
    // Stored by key, with no iterator held across the co_await: another transcription may have
    // changed the map in the meantime. Two first calls at once both run --help, and the later one
    // overwrites the entry.
    programFlavours_[key] = cpp;
    co_return cpp;
}

boost::asio::awaitable<TranscriptionResult> SttService::_transcribeWhisperCli(
    std::string audioPath, std::string modelName, std::string outputDir) {
    const auto program = _whisperProgram();
    if (!program) throw BadState("whisper CLI not found");
    // Taken before the flavour check and the audio conversion, so the reported time includes both.
    const auto start = SteadyClock::now();
    // Only the last extension goes: talk.v2.mp3 gives talk.v2.txt.
    const fs::path expected = fs::path(outputDir) / (fs::path(audioPath).stem().string() + ".txt");

    std::vector<std::string> args;
    std::optional<fs::path> wavCopy;
    if (co_await _isWhisperCppProgram(*program)) {
        // The model "base" stands for whisper/ggml-base.bin under the models directory. An empty
        // answer from confineTo is reported like a missing file.
        auto modelFile = confineTo(modelsDir_ / "whisper", "ggml-" + modelName + ".bin");
        std::error_code ec;
        if (!modelFile || !fs::is_regular_file(*modelFile, ec)) {
            throw BadState(
                fmt::format("Whisper model not found: {}\nDownload it via the Model Manager.",
                            (modelsDir_ / "whisper" / ("ggml-" + modelName + ".bin")).string()));
        }
        std::string input = audioPath;
        if (const auto ffmpeg = resolver_.findTool("ffmpeg")) {
            // For talk.mp3 the copy is .talk.16k.wav. The changed name keeps ffmpeg from writing
            // over its own input when that is talk.wav in the output directory. Without ffmpeg the
            // program gets the original file.
            wavCopy =
                fs::path(outputDir) / ("." + fs::path(audioPath).stem().string() + ".16k.wav");
            ProcessResult c =
                co_await runProcess(*ffmpeg, wavCopyArgs(audioPath, wavCopy->string()));
            if (c.exitCode != 0) {
                // A failed conversion can leave part of a file behind.
                fs::remove(*wavCopy, ec);
                throw BadState("ffmpeg audio conversion failed: " + firstCharacters(c.err, 300));
            }
            input = wavCopy->string();
        }
        // The base name comes from audioPath, not from input; otherwise the text would be named
        // after the temporary copy and expected would not match.
        args = whisperCppArgs(modelFile->string(), input,
                              (fs::path(outputDir) / fs::path(audioPath).stem()).string());
    } else {
        args = whisperPythonArgs(audioPath, modelName, outputDir);
    }
    sttLog("Running: " + joined(*program, args));
    ProcessResult r;
    try {
        r = co_await runProcess(*program, args);
    } catch (...) {
        std::error_code ec;
        // The error code keeps a failed removal from replacing the exception being passed on.
        if (wavCopy) fs::remove(*wavCopy, ec);
        throw;
    }
    // Done before the exit code is examined, so a failed recognition does not leave the copy
    // behind either.
    if (wavCopy) {
        std::error_code ec;
        fs::remove(*wavCopy, ec);
    }
    if (r.exitCode != 0) {
        throw BadState(fmt::format("whisper CLI failed (exit code {}): {}", r.exitCode,
                                   firstCharacters(r.err, 500)));
    }

    std::error_code ec;
    fs::path output = expected;
    std::string text;
    if (fs::exists(expected, ec)) {
        text = std::string(trimText(readFile(expected)));
        sttLog(fmt::format(
            "Transcription complete ({}s, {} chars)",
            std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count(),
            characterCount(text)));
    } else {
        // Covers a program that succeeded but named its text file differently.
        const auto newest = newestTextFile(outputDir);
        if (!newest) {
            throw BadState("whisper CLI completed but no .txt output found in " + outputDir);
        }
        output = *newest;
        text = std::string(trimText(readFile(output)));
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    // The audio's length is not measured on this path, so it stays empty.
    co_return TranscriptionResult{text, output.string(), SttBackend::whisperCli, std::nullopt, took,
                                  {}};
}

}  // namespace zephra
