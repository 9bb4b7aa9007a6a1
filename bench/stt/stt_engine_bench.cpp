// Transcription wall time per audio minute through the speech service: the real whisper.cpp
// library in process against the real whisper-cli (as the tool bundler installs it) on the same
// file, in alternating rounds of the same run, with the engine scripts/whisper-build built.
// The program runs twice per round: on its own defaults (its thread count, English), and with the
// work the library does in process (the service's thread count, the language detected), through
// a one-line wrapper installed as "whisper"; the goal is judged on the second, the same work.
//
//   stt_engine_bench ENGINE_DIR [ROUNDS] [AUDIO_SECONDS]
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/process_runner.h"
#include "stt/stt_service.h"
#include "stt/whisper_lib.h"
#include "tools/tool_resolver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zephra;

namespace {

double transcribeSeconds(SttService& service, const fs::path& audio, const fs::path& out,
                         SttBackend expected) {
    boost::asio::io_context io;
    const auto start = Clock::now();
    auto future = boost::asio::co_spawn(
        io, service.transcribeFile(audio.string(), out.string(), "tiny"), boost::asio::use_future);
    io.run();
    const TranscriptionResult r = future.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.backend != expected) throw std::runtime_error("unexpected backend");
    return seconds;
}

void copyLibraries(const fs::path& engine, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(engine / "lib")) {
        fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
    }
}

void placeModel(const fs::path& engine, const fs::path& app) {
    fs::create_directories(app / "models" / "whisper");
    fs::copy_file(engine / "models" / "for-tests-ggml-tiny.bin",
                  app / "models" / "whisper" / "ggml-tiny.bin",
                  fs::copy_options::overwrite_existing);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: {} ENGINE_DIR [ROUNDS] [AUDIO_SECONDS]\n", argv[0]);
        return 2;
    }
    const fs::path engine = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int audioSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const fs::path work = fs::temp_directory_path() / fmt::format("stt-bench-{}", ::getpid());
    fs::create_directories(work);

    // Speech from espeak-ng, looped with ffmpeg to the wanted length.
    const fs::path speech = work / "speech.wav";
    const fs::path audio = work / "memo.wav";
    runProcessSync("espeak-ng", {"-w", speech.string(),
                                 "The garden robot records video and music for the kite lab."});
    runProcessSync(
        "ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", speech.string(), "-t",
                   std::to_string(audioSeconds), "-ar", "16000", "-ac", "1", audio.string(), "-y"});

    // In process: the library in the application folder.
    const fs::path inprocApp = work / "inproc";
    copyLibraries(engine, inprocApp);
    placeModel(engine, inprocApp);
    ToolResolver inprocTools(inprocApp, work / "no-bundle");
    SttService inproc(inprocApp / "models", inprocTools);

    // The program: whisper-cli installed as "whisper" with its libraries beside it.
    const fs::path cliApp = work / "cli";
    copyLibraries(engine, cliApp / "tools");
    fs::copy_file(engine / "bin" / "whisper-cli", cliApp / "tools" / "whisper");
    ::chmod((cliApp / "tools" / "whisper").c_str(), 0755);
    placeModel(engine, cliApp);
    ToolResolver cliTools(cliApp, work / "no-bundle");
    SttService cli(cliApp / "models", cliTools);

    // The program with the library's settings: the same threads, the language detected.
    const int threads = WhisperLib::threadCount(std::thread::hardware_concurrency());
    const fs::path sameApp = work / "cli-same";
    copyLibraries(engine, sameApp / "tools");
    fs::copy_file(engine / "bin" / "whisper-cli", sameApp / "tools" / "whisper-cli");
    ::chmod((sameApp / "tools" / "whisper-cli").c_str(), 0755);
    writeFileAtomic(
        sameApp / "tools" / "whisper",
        fmt::format("#!/bin/sh\nexec \"$(dirname \"$0\")/whisper-cli\" -t {} -l auto \"$@\"\n",
                    threads),
        0755);
    placeModel(engine, sameApp);
    ToolResolver sameTools(sameApp, work / "no-bundle");
    SttService same(sameApp / "models", sameTools);

    std::vector<double> inprocTimes;
    std::vector<double> cliTimes;
    std::vector<double> sameTimes;
    for (int i = 0; i < rounds; ++i) {
        inprocTimes.push_back(
            transcribeSeconds(inproc, audio, work / "out-inproc", SttBackend::whisperInproc));
        cliTimes.push_back(transcribeSeconds(cli, audio, work / "out-cli", SttBackend::whisperCli));
        sameTimes.push_back(
            transcribeSeconds(same, audio, work / "out-same", SttBackend::whisperCli));
        fmt::print("round {}: in process {:.2f} s, whisper-cli {:.2f} s, same work {:.2f} s\n",
                   i + 1, inprocTimes.back(), cliTimes.back(), sameTimes.back());
    }
    const double minutes = audioSeconds / 60.0;
    const double a = median(inprocTimes) / minutes;
    const double b = median(cliTimes) / minutes;
    const double c = median(sameTimes) / minutes;
    fmt::print("audio: {} s; medians of {} rounds, seconds per audio minute:\n", audioSeconds,
               rounds);
    fmt::print("  in process (libwhisper.so, {} thread(s), language detected) {:8.2f}\n", threads,
               a);
    fmt::print("  whisper-cli on its defaults                                {:8.2f}\n", b);
    fmt::print("  whisper-cli, -t {} -l auto (the same work)                  {:8.2f}\n", threads,
               c);
    fmt::print("  ratio in process / cli, defaults       {:8.2f}\n", a / b);
    fmt::print("  ratio in process / cli, same work      {:8.2f} (goal <= 1.00)\n", a / c);
    fs::remove_all(work);
    return 0;
}
