// Transcription: the whisper wrapper, else the speech service, else the whisper command line;
// the transcript goes to the idea's transcripts folder and (cut) into its draft.
#include <fmt/format.h>

#include <system_error>

#include "core/errors.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "jobs/draft_sections.h"
#include "jobs/job_failure.h"
#include "jobs/job_queue.h"
#include "jobs/media_files.h"
#include "jobs/pipeline_processors.h"
#include "stt/platform_whisper.h"
#include "stt/stt_service.h"
#include "tools/tool_output.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    // Text that is not valid UTF-8 comes back untrimmed instead of being handed to trimText.
    return isValidUtf8(text) ? std::string(trimText(text)) : text;
}

}  // namespace

// Picks the first way that is ready: the wrapper, then the speech service if selectBestBackend
// finds a backend, then the whisper program. The choice is final: an exception from the chosen way
// ends the job, and the next one is not tried.
asio::awaitable<json::object> _procTranscribe(JobQueue& queue, const std::string& idea,
                                              const json::object& params) {
    const auto [source, outDir] = sourceAndFolder(queue, idea, params, "transcripts");
    const std::string outText = outDir.string();
    // The file the whisper command line writes for this source: "memo.m4a" gives "memo.txt" in the
    // transcripts folder. It also serves as the path when a result from the first two ways names
    // none.
    const std::string expected = (outDir / (fs::path(source).stem().string() + ".txt")).string();
    const std::string model = queue.config().whisperModel();

    std::optional<TranscriptionResult> result;
    if (PlatformWhisper* whisper = queue.whisper(); whisper && whisper->isAvailable()) {
        workerLog("Transcribing via PlatformWhisper: " + source);
        result = co_await whisper->transcribeFile(source, outText, model);
    } else if (SttService* stt = queue.sttService(); stt && stt->selectBestBackend()) {
        workerLog("Transcribing via SttService: " + source);
        result = co_await stt->transcribeFile(source, outText, model);
    }
    if (result) {
        // A recording without any recognized text still succeeds; its draft just gets no
        // Transcript section.
        if (!result->text.empty()) {
            queue.ideas().appendSection(idea, "Transcript", draftTranscript(result->text));
        }
        const std::string file = result->outputPath.value_or(expected);
        const std::string method(backendName(result->backend));
        workerLog(fmt::format("Transcription saved ({}, {}s): {}", method,
                              result->processingTimeMs / 1000, file));
        // The model is kept with the result so that a transcript can say what made it.
        co_return json::object{{"file", file},
                               {"method", method},
                               {"processing_time_ms", result->processingTimeMs},
                               {"model", model}};
    }

    // Asks the resolver directly instead of through requiredTool, so that a missing program can
    // end in a JobFailure with a sentence for the user.
    auto program = queue.resolver().findTool("whisper");
    if (!program) {
        // Why, and what to do, for the person who uploaded the memo; the old technical line stays
        // as the details.
        const std::string why =
            queue.sttService()
                ? queue.sttService()->readiness().message
                : "Speech cannot be transcribed: the speech service is not running on this server.";
        throw JobFailure(why, "No STT backend available — install whisper or download a model");
    }
    workerLog(fmt::format("Transcribing via whisper CLI fallback (model={}): {}", model, source));
    // The output folder and the txt format together make whisper write to the path in expected;
    // changing either means changing that path too.
    const std::vector<std::string> args = {
        source, "--model", model, "--output_dir", outDir.string(), "--output_format", "txt"};
    ProcessResult run = co_await runProcess(*program, args);
    if (run.exitCode != 0) {
        throw BadState(
            fmt::format("whisper failed (rc={}): {}", run.exitCode, firstCharacters(run.err, 500)));
    }
    std::error_code ec;
    // Exit code 0 alone is not enough, the file must be there as well. With ec a file-system error
    // does not throw but counts as missing, so it ends in the same BadState.
    if (!fs::exists(expected, ec)) {
        throw BadState(fmt::format("Expected transcript not found at {}", expected));
    }
    const std::string text = trimmed(readFile(expected));
    if (!text.empty()) queue.ideas().appendSection(idea, "Transcript", draftTranscript(text));
    workerLog("Transcription saved: " + expected);
    json::object done;
    // This result has no "processing_time_ms", unlike that of the other two ways, so readers must
    // treat the key as optional.
    done["file"] = expected;
    done["method"] = "cli";
    done["model"] = model;
    co_return done;
}

}  // namespace zephra
