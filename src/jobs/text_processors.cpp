// The processors that work on a finished transcript: auto-tagging (local, synchronous) and the
// AI summary (waits for the provider).
#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "core/errors.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/ai_client.h"
#include "jobs/auto_tagger.h"
#include "jobs/draft_sections.h"
#include "jobs/job_queue.h"
#include "jobs/job_types.h"
#include "jobs/media_files.h"
#include "jobs/pipeline_processors.h"

namespace zephra {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

json::array toArray(const std::vector<std::string>& items) {
    json::array out;
    for (const auto& s : items) out.emplace_back(s);
    return out;
}

std::string aiProvider(const json::object& ai) {
    // A provider that is missing or not text reads as "none", the same as an explicit "none",
    // which _procSummarize refuses.
    const json::value* v = ai.if_contains("provider");
    return v && v->is_string() ? std::string(v->get_string()) : std::string("none");
}

}  // namespace

asio::awaitable<json::object> _procAutoTag(JobQueue& queue, const std::string& idea,
                                           const json::object& params) {
    // An empty path passes this check and fails in the next step as "Transcript not found".
    const std::string path = requiredParam(params, "transcript_path", true);
    requireFile(path, "Transcript not found");
    const std::string transcript = readFile(path);
    // This view into transcript serves only the emptiness test, so that a transcript of nothing
    // but spaces counts as empty; computeAutoTags gets the untrimmed text.
    const std::string_view content =
        isValidUtf8(transcript) ? trimText(transcript) : std::string_view(transcript);
    if (content.empty()) {
        workerLog(fmt::format("Empty transcript for \"{}\", skipping auto-tag", idea));
        // A normal result, not a failure, but without "file", since nothing was written; code that
        // reads the result must allow for the missing key.
        co_return json::object{{"tags", json::array()}, {"backlinks", json::array()}};
    }
    const fs::path ideaDir = queue.ideas().ideaMediaDir(idea);
    const auto drafts = queue.ideas().draftTitles();
    const AutoTags tags = computeAutoTags(idea, transcript, drafts);

    // When the draft takes no section the job goes on, and the JSON file and the result still
    // carry the tags.
    queue.ideas().appendSection(idea, "Tags", tags.draftSection());
    const fs::path tagFile = ensureDir(ideaDir / "tags") / "auto_tags.json";
    writeFileAtomic(tagFile, toJson(tags.toJson()));
    workerLog(fmt::format("Auto-tagged \"{}\": {} tags, {} backlinks", idea, tags.tags.size(),
                          tags.backlinks.size()));
    // The result lists shownBacklinks() while the log line counts tags.backlinks, so the two
    // numbers may differ.
    co_return json::object{{"tags", toArray(tags.tags)},
                           {"backlinks", toArray(tags.shownBacklinks())},
                           {"file", tagFile.string()}};
}

asio::awaitable<json::object> _procSummarize(JobQueue& queue, const std::string& idea,
                                             const json::object& params) {
    const std::string path = requiredParam(params, "transcript_path", true);
    requireFile(path, "Transcript not found");
    const json::object ai = queue.config().aiConfig();
    const std::string provider = aiProvider(ai);
    // Checked before the transcript is read, so an unconfigured server does no needless work.
    if (provider == "none") throw BadState("No AI provider configured");

    const std::string prompt =
        "Summarize this transcript into 3-5 key points. Note any actionable ideas:\n\n" +
        promptTranscript(readFile(path));
    workerLog("Summarizing with provider=" + provider);
    auto executor = co_await asio::this_coro::executor;
    // The coroutine waits here for the provider. Nothing is written before the reply, so a failed
    // call leaves neither a summary file nor a section.
    const std::string reply = co_await _callAi(executor, provider, ai, prompt);

    const fs::path ideaDir = queue.ideas().ideaMediaDir(idea);
    // The transcript "talk.txt" gives "talk_summary.txt" in the summaries folder.
    const fs::path summary =
        ensureDir(ideaDir / "summaries") / (fs::path(path).stem().string() + "_summary.txt");
    writeFileAtomic(summary, reply);
    // The file comes first, so the reply is kept even if the draft takes no section.
    queue.ideas().appendSection(idea, "AI Summary", reply);
    workerLog("Summary saved: " + summary.string());
    co_return json::object{{"file", summary.string()}};
}

// Fills one row per entry of kAllJobTypes, keyed by toText. A new job type needs its enumerator,
// its text, a place in kAllJobTypes and a case here; with a place but no case, its row would get a
// default-made processor. The switch has no default, so compilers can warn about a missing case.
void addPipelineProcessors(ProcessorTable& table) {
    for (const JobType type : kAllJobTypes) {
        JobProcessor processor;
        switch (type) {
            case JobType::Download:
                processor = _procDownload;
                break;
            case JobType::ExtractAudio:
                processor = _procExtractAudio;
                break;
            case JobType::Thumbnail:
                processor = _procThumbnail;
                break;
            case JobType::Transcribe:
                processor = _procTranscribe;
                break;
            case JobType::AutoTag:
                processor = _procAutoTag;
                break;
            case JobType::Summarize:
                processor = _procSummarize;
                break;
        }
        table[std::string(toText(type))] = std::move(processor);
    }
}

}  // namespace zephra
