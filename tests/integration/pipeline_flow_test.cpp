// The media pipeline end to end over HTTP: a real server, a test clip (lavfi video, espeak-ng
// speech) served on loopback and fetched by the real yt-dlp, real ffmpeg audio and thumbnails,
// then transcription, tags and an AI summary from a loopback stand-in of the provider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_util.h"
#include "core/process_runner.h"
#include "support/event_stream_client.h"
#include "support/loopback_http_server.h"
#include "support/real_whisper.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace zephra::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// A 4-second clip with a test picture and spoken words; made once per test run.
const std::string& testClip() {
    // Both statics are made on the first call and kept until the program ends, so every caller
    // gets the same file and byte comparisons against it hold. The directory is declared first, so
    // it exists before the clip is made and is removed only after the path is destroyed.
    static TempDir dir;
    static const std::string clip = [] {
        const std::string wav = (dir.path() / "speech.wav").string();
        const std::string mp4 = (dir.path() / "clip.mp4").string();
        auto speech =
            runProcessSync(findExecutable("espeak-ng"),
                           {"-w", wav, "The garden robot records video and music for the garden."});
        // The lambda returns a string, so only EXPECT can be used here; ASSERT needs a function
        // that returns void. The sound file must be written by now, as it is the second input of
        // the ffmpeg call.
        EXPECT_EQ(speech.exitCode, 0) << speech.err;
        // apad extends the speech with silence without end, and -t 4 cuts the output at four
        // seconds. Without that limit the padded audio would never finish.
        auto video = runProcessSync(
            findExecutable("ffmpeg"),
            {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=10", "-i",
             wav, "-af", "apad", "-t", "4", "-c:v", "mpeg4", "-c:a", "aac", "-y", mp4});
        EXPECT_EQ(video.exitCode, 0) << video.err;
        return mp4;
    }();
    return clip;
}

// Binary mode keeps video, MP3 and JPEG bytes unchanged. A file that cannot be opened gives an
// empty string, not an exception, so a missing output shows up as a failed comparison in the
// caller.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Jobs newest first, as the server lists them.
json::array jobs(const ServerProcess& server) {
    auto answer = server.get("/api/jobs");
    EXPECT_EQ(answer.status, 200u);
    return parseJson(answer.body).as_array();
}

// Waits until at least count jobs exist and none is queued or running.
json::array waitForJobs(const ServerProcess& server, size_t count) {
    // The steady clock keeps the 180 second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    json::array list;
    while (std::chrono::steady_clock::now() < deadline) {
        list = jobs(server);
        // The count guards against a pause in which the jobs so far are finished but a follow-up
        // is not yet listed. With count 6, five finished jobs still mean waiting.
        bool settled = list.size() >= count;
        for (const auto& j : list) {
            const auto& status = j.at("status").as_string();
            // Any other status counts as settled, including "failed"; the test without a speech
            // backend relies on that.
            if (status == "queued" || status == "running") settled = false;
        }
        if (settled) return list;
        std::this_thread::sleep_for(500ms);
    }
    // A timeout records a failure with the last list seen and still returns that list.
    ADD_FAILURE() << "jobs did not settle: " << toJson(list);
    return list;
}

// Gives the first match, which is the newest job of that type, or null when there is none. The
// pointer refers into the list, so the list must outlive it.
const json::object* jobOfType(const json::array& list, std::string_view type) {
    for (const auto& j : list) {
        if (j.at("type").as_string() == type) return &j.as_object();
    }
    return nullptr;
}

// Strings come back without quotes; any other value comes back as its JSON text. An unexpected
// null or number therefore fails a comparison with readable output instead of throwing.
std::string text(const json::value& v) {
    return v.is_string() ? std::string(v.get_string()) : toJson(v);
}

// The result member is itself JSON text inside a string, so it needs a second parse after the one
// that read the job list.
json::object resultOf(const json::object& job) {
    return parseJson(job.at("result").as_string()).as_object();
}

// Members are destroyed in reverse order: the event client first, then the server under test, then
// the two loopback servers it talks to. Keep the loopback servers declared first so that they
// outlive the server.
struct Flow {
    LoopbackHttpServer media;
    LoopbackHttpServer provider;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<EventStreamClient> events;

    Flow(bool withSpeech, bool withSummary) {
        LoopbackRoute clip;
        clip.body = readText(testClip());
        clip.headers = {{"Content-Type", "video/mp4"}};
        media.set("/garden-robot-video-music.mp4", clip);
        // The answer is fixed whatever is asked, so the summary file and the draft section can be
        // compared with exact text.
        provider.serve(
            "/v1/chat/completions",
            R"({"choices":[{"message":{"role":"assistant","content":"- A garden robot"}}]})");

        ServerProcess::Options options;
        // The provider's address comes from the running loopback server, so the config can only be
        // built at this point. One flag controls both the automatic summary and whether a provider
        // is set at all.
        json::object config{{"auto_transcribe", true},
                            {"auto_summarize", withSummary},
                            {"ai", json::object{{"provider", withSummary ? "openai" : "none"},
                                                {"api_key", "sk-flow-secret"},
                                                {"model", ""},
                                                {"openai_url", provider.url()}}}};
        options.configJson = toJson(config);
        server = std::make_unique<ServerProcess>(options);
        // The folder is known only once the server object exists, so the tool is copied after the
        // start. It must still be there before the ingest, which leads to the transcription job.
        if (withSpeech) {
            // The whisper command-line stand-in, where the server looks for bundled tools.
            fs::create_directories(server->appDir() / "tools");
            fs::copy_file(FAKE_WHISPER_CLI, server->appDir() / "tools" / "whisper");
        }
        // The stream is opened before any job is created, because expectEventsFor wants the full
        // sequence of each job, starting with "enqueued".
        events =
            std::make_unique<EventStreamClient>(server->port(), "/api/events", server->token());
        EXPECT_EQ(events->status(), 200u);
    }

    std::string draftPath() const { return (server->appDir() / "DRAFTS" / "KITE_LAB.md").string(); }

    void createDraftsAndIngest() {
        auto made = server->post("/api/drafts/new", R"({"title":"Kite Lab","tags":""})");
        ASSERT_EQ(made.status, 200u) << made.body;
        // This second draft is the target for auto-tagging: the clip's name contains its title,
        // and the first test expects a backlink to it.
        auto other = server->post("/api/drafts/new", R"({"title":"Garden Robot","tags":""})");
        ASSERT_EQ(other.status, 200u) << other.body;
        // The idea is given by its title, not by the draft's file name, and must match the first
        // draft created above.
        json::object ingest{{"url", media.url("/garden-robot-video-music.mp4")},
                            {"idea", "Kite Lab"}};
        auto queued = server->post("/api/media/ingest", toJson(ingest));
        ASSERT_EQ(queued.status, 200u) << queued.body;
    }

    // Every "data: " event received so far, decoded.
    std::vector<json::object> receivedEvents() {
        std::vector<json::object> out;
        // Reading ends at the first gap of 1.5 seconds. That is enough only because the tests call
        // this after the jobs have settled.
        while (auto message = events->next(1500ms)) {
            if (message->rfind("data: ", 0) != 0) continue;
            json::value v = parseJson(message->substr(6));
            // Messages without a job_id are dropped here, so expectEventsFor can read that member
            // from each event unchecked.
            if (v.is_object() && v.as_object().contains("job_id")) out.push_back(v.as_object());
        }
        return out;
    }
};

// Each job id went enqueued → running → done/failed in the event stream.
void expectEventsFor(const std::vector<json::object>& received, const json::array& list) {
    for (const auto& j : list) {
        const auto id = j.at("id").as_int64();
        std::vector<std::string> seen;
        for (const auto& e : received) {
            if (e.at("job_id").as_int64() == id) seen.emplace_back(e.at("event").as_string());
        }
        // The expected last event is the job's own final status, so a failed transcription must
        // show enqueued, running, failed. Comparing the whole list also catches missing, repeated
        // and misordered events.
        const std::string last(j.at("status").as_string());
        EXPECT_EQ(seen, (std::vector<std::string>{"enqueued", "running", last}))
            << "job " << id << " " << j.at("type").as_string();
    }
}

TEST(PipelineFlowTest, LinkBecomesTranscriptTagsAndSummary) {
    Flow flow(true, true);
    flow.createDraftsAndIngest();
    // One ingest leads to six jobs in total, the later ones included, so the wait must cover them
    // all.
    const json::array list = waitForJobs(*flow.server, 6);

    std::vector<std::string> types;
    // The server lists the newest first; walking backwards gives the order in which the jobs were
    // created.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        types.emplace_back(it->at("type").as_string());
        EXPECT_EQ(text(it->at("status")), "done") << toJson(*it);
        EXPECT_EQ(text(it->at("idea")), "Kite Lab");
    }
    EXPECT_EQ(types, (std::vector<std::string>{"download", "extract_audio", "thumbnail",
                                               "transcribe", "auto_tag", "summarize"}));

    const fs::path ideaDir = flow.server->appDir() / "MEDIA" / "Kite Lab";
    const auto download = resultOf(*jobOfType(list, "download"));
    EXPECT_EQ(text(download.at("file")),
              (ideaDir / "original" / "garden-robot-video-music.mp4").string());
    EXPECT_EQ(download.at("thumbnail_grabbed"), json::value(false));
    // The stored download must be byte for byte the clip that was served, not a converted copy.
    EXPECT_EQ(readText(text(download.at("file"))), readText(testClip()));
    EXPECT_TRUE(fs::exists(ideaDir / "original" / "garden-robot-video-music.info.json"));

    const auto audio = resultOf(*jobOfType(list, "extract_audio"));
    EXPECT_EQ(text(audio.at("file")),
              (ideaDir / "audio" / "garden-robot-video-music.mp3").string());
    // An MP3 file that begins with an ID3v2 tag starts with these three letters.
    EXPECT_EQ(readText(ideaDir / "audio" / "garden-robot-video-music.mp3").substr(0, 3), "ID3");
    const auto thumb = resultOf(*jobOfType(list, "thumbnail"));
    const std::string jpeg = readText(text(thumb.at("file")));
    ASSERT_GT(jpeg.size(), 2u);
    // These two bytes are the marker that opens every JPEG file.
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");

    const auto transcript = resultOf(*jobOfType(list, "transcribe"));
    // Shows that the program copied into the tools folder did the work.
    EXPECT_EQ(text(transcript.at("method")), "whisperCli");
    EXPECT_EQ(text(transcript.at("file")),
              (ideaDir / "transcripts" / "garden-robot-video-music.txt").string());
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(transcript.at("processing_time_ms").is_int64());

    const auto tags = resultOf(*jobOfType(list, "auto_tag"));
    EXPECT_EQ(toJson(tags.at("tags")), R"(["#creative"])");
    EXPECT_EQ(toJson(tags.at("backlinks")), R"(["[[GARDEN_ROBOT]]"])");
    // The two literals join into one string. The whole file is compared, so key order and the
    // absence of spaces matter too.
    EXPECT_EQ(readText(ideaDir / "tags" / "auto_tags.json"),
              R"({"tags":["#creative"],"backlinks":["[[GARDEN_ROBOT]]"],"keywords":[],)"
              R"("categories":["creative"]})");
    EXPECT_EQ(readText(ideaDir / "summaries" / "garden-robot-video-music_summary.txt"),
              "- A garden robot");

    const std::string draft = readText(flow.draftPath());
    const auto transcriptAt = draft.find("\n\n## Transcript\n\nheard garden-robot-video-music");
    const auto tagsAt =
        draft.find("\n\n## Tags\n\n#creative\n\n### Related Ideas\n- [[GARDEN_ROBOT]]\n");
    const auto summaryAt = draft.find("\n\n## AI Summary\n\n- A garden robot\n");
    // All three must be found before their order is compared. A missing summary would give npos,
    // the largest possible value, and tagsAt < summaryAt would still pass.
    ASSERT_NE(transcriptAt, std::string::npos) << draft;
    ASSERT_NE(tagsAt, std::string::npos) << draft;
    ASSERT_NE(summaryAt, std::string::npos) << draft;
    EXPECT_LT(transcriptAt, tagsAt);
    EXPECT_LT(tagsAt, summaryAt);

    auto asked = flow.provider.requestsTo("/v1/chat/completions");
    // Exactly one request: the summary is asked for once, with the key from the config.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("authorization"), "Bearer sk-flow-secret");
    EXPECT_NE(asked[0].body.find("Summarize this transcript into 3-5 key points"),
              std::string::npos);

    expectEventsFor(flow.receivedEvents(), list);
    const std::string console = flow.server->console();
    EXPECT_NE(console.find("Auto-tagged \"Kite Lab\": 1 tags, 1 backlinks"), std::string::npos);
    // The API key must not appear in the server's console output.
    EXPECT_EQ(console.find("sk-flow-secret"), std::string::npos);
}

TEST(PipelineFlowTest, WithoutSpeechBackendOnlyTranscriptionFails) {
    Flow flow(false, false);
    // Any output from which means a whisper program is on the path, so transcription might succeed
    // and the test would have no basis. Only the presence of a line counts, so eight bytes are
    // enough.
    if (FILE* probe = popen("which whisper", "r")) {
        char buf[8];
        const bool found = fgets(buf, sizeof buf, probe) != nullptr;
        pclose(probe);
        if (found) GTEST_SKIP() << "a whisper program is installed on this machine";
    }
    flow.createDraftsAndIngest();
    const json::array list = waitForJobs(*flow.server, 4);
    // The wait guarantees only at least four jobs. The exact count shows that a failed
    // transcription is not followed by tagging or a summary.
    ASSERT_EQ(list.size(), 4u) << toJson(list);
    for (auto type : {"download", "extract_audio", "thumbnail"}) {
        ASSERT_TRUE(jobOfType(list, type)) << type;
        EXPECT_EQ(text(jobOfType(list, type)->at("status")), "done") << type;
    }
    const json::object* transcribe = jobOfType(list, "transcribe");
    ASSERT_TRUE(transcribe);
    EXPECT_EQ(text(transcribe->at("status")), "failed");
    // Why and what to do, for people; the technical line is kept as the details.
    EXPECT_EQ(text(transcribe->at("error")), speechNotReadyMessage());
    EXPECT_EQ(text(transcribe->at("details")),
              "No STT backend available — install whisper or download a model");
    expectEventsFor(flow.receivedEvents(), list);
    const std::string draft = readText(flow.draftPath());
    // The failure must not leave a transcript heading in the draft.
    EXPECT_EQ(draft.find("## Transcript"), std::string::npos);
    // The server still answers.
    EXPECT_EQ(flow.server->get("/api/drafts").status, 200u);
}

}  // namespace
}  // namespace zephra::test
