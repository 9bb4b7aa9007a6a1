// The six processors called directly on a queue: with the tool wrappers and the speech service the
// server sets on it (the path production takes), and without them, where each takes its
// command-line path with the real programs (yt-dlp against a loopback server, ffmpeg, the whisper
// stand-in): parameter and file errors, where results land, the settings they read, and the
// draft sections and side files they write or leave alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>

#include "core/app_config.h"
#include "core/errors.h"
#include "core/json_util.h"
#include "jobs/job_chaining.h"
#include "jobs/job_failure.h"
#include "jobs/job_queue.h"
#include "jobs/link_bookmark.h"
#include "jobs/pipeline_processors.h"
#include "stt/platform_whisper.h"
#include "stt/stt_service.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/platform_ffmpeg.h"
#include "tools/platform_ytdlp.h"
#include "tools/tool_resolver.h"

namespace zephra {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Reads in binary mode, so a video comes back byte for byte and two files can be compared with ==.
// A file that cannot be opened gives an empty string and no error, so a check that some text is
// absent would also pass on a missing file.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own data folder, with the configuration, drafts, media and jobs.db below it.
// The processors are plain functions that take the queue as their context: run() calls one and
// returns its result, failure() calls one and returns its error as text. A fresh queue has no tool
// wrappers set, so a test that sets none exercises the command-line path.
class ProcessorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "in");
        configure(R"({"server":{"auth_token":"t"}})");
    }

    // Rebuilds the whole chain for a new configuration and may be called in the middle of a test.
    // Drafts and media on disk stay, because the folder is the same. Wrappers set with setYtdlp
    // and its siblings were set on the old queue and have to be set again on the new one.
    void configure(const std::string& configJson) {
        // The old queue is built on the config, idea store and resolver replaced below and uses
        // the same jobs.db, so it has to go before any of them.
        queue_.reset();
        dir_.write("zephrahold_config.json", configJson);
        config_ = std::make_unique<AppConfig>(dir_.path());
        config_->load();
        resolver_ = std::make_unique<ToolResolver>(dir_.path(), dir_.path() / "bundle-tools");
        ideas_ = std::make_unique<ideas::IdeaStore>(*config_, dir_.path(), dir_.path());
        // The processor table is empty because the tests call the processors themselves and no job
        // is handed to the queue.
        queue_ = std::make_unique<JobQueue>(io_.get_executor(), *config_, *ideas_,
                                            dir_.path() / "jobs.db", *resolver_, ProcessorTable{});
    }

    json::object run(const JobProcessor& processor, const std::string& idea,
                     const json::object& params) {
        // Blocks until the coroutine has finished and lets its exception through; failure() and
        // the try blocks in the tests depend on that.
        return test::runAwaitable(processor(*queue_, idea, params));
    }
    // The failure's text form, or "(no failure)".
    std::string failure(const JobProcessor& processor, const std::string& idea,
                        const json::object& params) {
        try {
            run(processor, idea, params);
        } catch (const std::exception& e) {
            // failureText puts the kind of error in front of the message, for example "Invalid
            // argument(s): " or "Bad state: ", so comparing the text checks the kind as well.
            return failureText(e);
        }
        return "(no failure)";
    }

    // Holds for the default media folder only. A test that sets media.storage_path has to build
    // its paths from that folder instead.
    fs::path ideaDir(const std::string& idea) const { return dir_.path() / "MEDIA" / idea; }
    // The file name and the title both have to fit the idea given to the processor: idea "Kite
    // Lab" goes with KITE_LAB.md and the title "Kite Lab".
    fs::path draft(const std::string& name, const std::string& title) {
        return dir_.write("DRAFTS/" + name, "# " + title + "\n\n**Status:** Draft\n");
    }
    void installWhisperStandIn() {
        // This is below the first folder given to the ToolResolver in configure(), which is how
        // the processors come to find the program.
        const fs::path target = dir_.path() / "tools" / "whisper";
        fs::create_directories(target.parent_path());
        fs::copy_file(FAKE_WHISPER_CLI, target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
    }

    // Declared first and so destroyed last: members go in reverse order, which ends the queue
    // before the objects it was built from and removes the folder after all of them.
    test::TempDir dir_;
    boost::asio::io_context io_;
    std::unique_ptr<AppConfig> config_;
    std::unique_ptr<ideas::IdeaStore> ideas_;
    std::unique_ptr<ToolResolver> resolver_;
    std::unique_ptr<JobQueue> queue_;
};

TEST_F(ProcessorsTest, ParameterAndFileErrors) {
    // A folder exists but is not a file. The thumbnail case below expects "Source not found" for
    // it, so a bare existence check in the processor would not be enough.
    const fs::path folder = dir_.path() / "a-folder";
    fs::create_directories(folder);
    const std::string missing = (dir_.path() / "missing.mp4").string();
    struct Case {
        JobProcessor processor;
        json::object params;
        std::string error;
    };
    // A url that is absent, empty or not a string (the number 5) counts as missing. An empty
    // source for transcription is different: it is taken as a path and reported as not found, with
    // '' in the message. A url with a leading dash is turned away because yt-dlp would read it as
    // an option, and --exec runs a command.
    const Case cases[] = {
        {_procDownload, {}, "Invalid argument(s): Missing 'url'"},
        {_procDownload, {{"url", ""}}, "Invalid argument(s): Missing 'url'"},
        {_procDownload, {{"url", 5}}, "Invalid argument(s): Missing 'url'"},
        {_procDownload,
         {{"url", "--exec=touch /tmp/owned"}},
         "Invalid argument(s): URL must not start with '-'"},
        {_procExtractAudio, {}, "Invalid argument(s): Missing 'source'"},
        {_procExtractAudio,
         {{"source", missing}},
         "PathNotFoundException: Source not found, path = '" + missing + "'"},
        {_procThumbnail,
         {{"source", folder.string()}},
         "PathNotFoundException: Source not found, path = '" + folder.string() + "'"},
        {_procTranscribe, {{"source", ""}}, "PathNotFoundException: Source not found, path = ''"},
        {_procAutoTag, {}, "Invalid argument(s): Missing 'transcript_path'"},
        {_procAutoTag,
         {{"transcript_path", missing}},
         "PathNotFoundException: Transcript not found, path = '" + missing + "'"},
        {_procSummarize, {}, "Invalid argument(s): Missing 'transcript_path'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.processor, "Idea", c.params), c.error) << toJson(c.params);
    }
    // The command in the --exec case would have created this file. The path is outside the test's
    // own folder, so a file of that name left by something else also fails the check.
    EXPECT_FALSE(fs::exists("/tmp/owned"));
}

// The wrappers the server start-up creates, set on the queue: every media step goes through them
// (their log lines say so) and lands exactly where the command-line path puts it.
TEST_F(ProcessorsTest, TheWrappersSetOnTheQueueAreTakenFirst) {
    installWhisperStandIn();
    // The queue, the speech service and the whisper wrapper are given plain pointers to these
    // locals, so they have to stay alive through every run() below. The speech service comes
    // before PlatformWhisper, which takes its address.
    PlatformYtdlp ytdlp(*resolver_);
    PlatformFfmpeg ffmpeg(*resolver_);
    SttService stt(dir_.path() / "models", *resolver_);
    stt.setFfmpeg(&ffmpeg);
    PlatformWhisper whisper(&stt);
    // Stops the test here if a program is missing, since the steps below need all three wrappers.
    ASSERT_TRUE(ytdlp.isAvailable() && ffmpeg.isAvailable() && whisper.isAvailable());
    queue_->setYtdlp(&ytdlp);
    queue_->setFfmpeg(&ffmpeg);
    queue_->setSttService(&stt);
    queue_->setWhisper(&whisper);

    test::LoopbackHttpServer media;
    const fs::path clip = test::makeTestVideo(dir_.path() / "in" / "talk.mp4", 4.0);
    media.serve("/talk.mp4", readText(clip));
    const fs::path draftFile = draft("TALK.md", "Talk");

    // The four steps run as one chain: the downloaded video feeds the audio and thumbnail steps,
    // and the mp3 feeds the transcription. The inputs are the paths where the files are expected,
    // so a file that landed elsewhere shows up as a failure of the next step. The checks wait
    // until the capture has ended.
    testing::internal::CaptureStdout();
    const auto download = run(_procDownload, "Talk", {{"url", media.url("/talk.mp4")}});
    const fs::path video = ideaDir("Talk") / "original" / "talk.mp4";
    const auto audio = run(_procExtractAudio, "Talk", {{"source", video.string()}});
    const auto thumb = run(_procThumbnail, "Talk", {{"source", video.string()}});
    const fs::path mp3 = ideaDir("Talk") / "audio" / "talk.mp3";
    const auto transcript = run(_procTranscribe, "Talk", {{"source", mp3.string()}});
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(download.at("file").as_string(), video.string());
    EXPECT_EQ(readText(video), readText(clip));
    EXPECT_EQ(toJson(audio), toJson(json::object{{"file", mp3.string()}}));
    // An MP3 file with an ID3v2 tag starts with these three letters, which shows that the audio
    // was really encoded and not just copied.
    EXPECT_EQ(readText(mp3).substr(0, 3), "ID3");
    const fs::path jpg = ideaDir("Talk") / "thumbnails" / "talk.jpg";
    EXPECT_EQ(toJson(thumb), toJson(json::object{{"file", jpg.string()}}));
    // The thumbnail is 320 wide and the height follows the picture's shape: at 16:9 that is 320 *
    // 9 / 16 = 180.
    EXPECT_EQ(test::videoSize(jpg), (std::pair<int, int>{320, 180}));
    // The speech service reports "whisperCli" here, while the command-line path reports "cli", so
    // the result itself tells which way was taken.
    EXPECT_EQ(transcript.at("method").as_string(), "whisperCli");
    // The time differs from run to run, so only its presence is checked, and the result is
    // compared field by field instead of as one JSON text.
    EXPECT_TRUE(transcript.contains("processing_time_ms"));
    EXPECT_EQ(transcript.at("model").as_string(), "base");
    EXPECT_FALSE(readText(transcript.at("file").as_string().c_str()).empty());
    EXPECT_NE(readText(draftFile).find("\n\n## Transcript\n\n"), std::string::npos);
    for (const std::string& line : {"Downloading via PlatformYtdlp: " + media.url("/talk.mp4"),
                                    "Extracting audio via PlatformFfmpeg: " + video.string(),
                                    "Generating thumbnail via PlatformFfmpeg: " + video.string(),
                                    "Transcribing via PlatformWhisper: " + mp3.string()}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // Both ways put their files in the same places, so the log is what shows that no step slipped
    // into the command-line path.
    EXPECT_EQ(log.find("CLI fallback"), std::string::npos) << log;
}

TEST_F(ProcessorsTest, DownloadFallsBackToTheYtdlpProgram) {
    test::LoopbackHttpServer media;
    // The clip has another name on disk than in the address. The download is expected as
    // solar-bike.mp4, so its name comes from the address.
    const fs::path clip = test::makeTestVideo(dir_.path() / "clip.mp4", 1.0);
    media.serve("/solar-bike.mp4", readText(clip));
    // An image already in the download folder is taken as the link's thumbnail and moved.
    dir_.write("MEDIA/Bike/original/cover.jpg", "jpeg");

    testing::internal::CaptureStdout();
    const auto result = run(_procDownload, "Bike", {{"url", media.url("/solar-bike.mp4")}});
    const std::string log = testing::internal::GetCapturedStdout();
    const fs::path file = ideaDir("Bike") / "original" / "solar-bike.mp4";
    // Comparing the whole object as text also shows that the result has no further fields, such as
    // the bookmark fields of a page without media.
    EXPECT_EQ(toJson(result),
              toJson(json::object{{"file", file.string()}, {"thumbnail_grabbed", true}}));
    EXPECT_EQ(readText(file), readText(clip));
    EXPECT_FALSE(fs::exists(ideaDir("Bike") / "original" / "cover.jpg"));
    EXPECT_EQ(readText(ideaDir("Bike") / "thumbnails" / "cover.jpg"), "jpeg");
    EXPECT_NE(log.find("Downloading (CLI fallback): " + media.url("/solar-bike.mp4")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Downloaded: " + file.string()), std::string::npos) << log;

    // Nothing listening: one sentence for people; yt-dlp's own words stay in the details.
    try {
        run(_procDownload, "Bike", {{"url", "http://127.0.0.1:9/x"}});
        ADD_FAILURE() << "no failure";
    } catch (const JobFailure& e) {
        EXPECT_STREQ(e.what(), "This address could not be reached");
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with" and anything else is npos. The rest of the text is yt-dlp's own and is not pinned
        // down.
        EXPECT_EQ(e.details().rfind("Bad state: yt-dlp failed (rc=1): ", 0), 0u) << e.details();
        EXPECT_NE(e.details().find("Connection refused"), std::string::npos) << e.details();
    }
}

TEST_F(ProcessorsTest, DownloadReadsTheQualitySettingAndTheMediaFolderAtEachUse) {
    test::LoopbackHttpServer media;
    media.serve("/a.mp4", readText(test::makeTestVideo(dir_.path() / "a.mp4", 1.0)));
    const fs::path elsewhere = dir_.path() / "elsewhere";
    // The path is pasted into the JSON as it is, so it must not contain a quote or a backslash.
    configure(R"({"ytdlp":{"quality":"nosuchformat"},"media":{"storage_path":")" +
              elsewhere.string() + R"("}})");
    // The error names the setting as well as the value, so that the reader knows which entry to
    // change.
    const std::string error = failure(_procDownload, "Q", {{"url", media.url("/a.mp4")}});
    EXPECT_EQ(error,
              "This video is not offered in the quality \"nosuchformat\" (the setting "
              "ytdlp.quality)");
    // A quality in the job's params wins over the setting.
    const auto result =
        run(_procDownload, "Q", {{"url", media.url("/a.mp4")}, {"quality", "best"}});
    // The setting still holds "nosuchformat", so this success comes from the job's own quality.
    // The file is below the configured folder and not below MEDIA.
    EXPECT_EQ(result.at("file").as_string(), (elsewhere / "Q" / "original" / "a.mp4").string());
}

// An ordinary article: the real yt-dlp finds nothing to download ("Unsupported URL"), the page is
// kept as a bookmark and its text is tagged like a transcript.
TEST_F(ProcessorsTest, ALinkWithoutMediaIsKeptAsABookmark) {
    test::LoopbackHttpServer site;
    test::LoopbackRoute article;
    // The navigation and the script have to be dropped. The paragraph that starts with "## Tags"
    // is there because, copied unchanged, it would become a heading of the draft and look like a
    // tag section that already exists.
    article.body =
        "<html><head><title>Kite power</title>"
        "<meta name=\"description\" content=\"Flying generators, explained.\"></head><body>"
        "<nav>Home | Shop</nav><script>track()</script><article><h1>Kite power</h1>"
        "<p>Kites reach steadier wind high above the ground.</p><p>## Tags are not ours</p>"
        "</article></body></html>";
    article.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    site.set("/article", article);
    const std::string url = site.url("/article");

    // The site is on loopback, and without this setting the bookmark step refuses such an address,
    // as the next test shows.
    configure(R"({"links":{"allow_private_addresses":true}})");
    const fs::path draftFile = draft("KITES.md", "Kites");
    const auto result = run(_procDownload, "Kites", {{"url", url}});
    const fs::path page = ideaDir("Kites") / "pages" / "page.txt";
    EXPECT_EQ(result.at("file").as_string(), page.string());
    EXPECT_EQ(result.at("bookmark"), true);
    EXPECT_EQ(result.at("url").as_string(), url);
    EXPECT_EQ(result.at("title").as_string(), "Kite power");
    // The 84 fits the text as it stands in the draft: 10 for "Kite power", 48 for the first
    // paragraph, 22 for the last one with its two added backslashes, and 2 for each of the two
    // breaks between them.
    EXPECT_EQ(result.at("message").as_string(),
              "This address has no video or audio that can be downloaded, so the page was kept as "
              "a bookmark: its title, description and 84 characters of text went into the draft");
    const std::string text = readText(draftFile);
    EXPECT_NE(text.find("\n\n## Source\n\n- " + url + "\n"), std::string::npos) << text;
    // Each # of the page's paragraph gets a backslash, so Markdown shows it as text and a search
    // for the heading "## Tags" does not match it. "Kite power" appears twice because the title
    // and the page's h1 are both kept.
    EXPECT_NE(text.find("\n\n## Web Page\n\n**Title:** Kite power\n**Description:** Flying "
                        "generators, explained.\n\nKite power\n\nKites reach steadier wind high "
                        "above the ground.\n\n\\#\\# Tags are not ours\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("track()"), std::string::npos);
    EXPECT_EQ(text.find("Home | Shop"), std::string::npos);
    // The side file starts with the title, the address and, after an empty line, the description.
    // It serves as the input of the tagging job below.
    EXPECT_EQ(readText(page).rfind("Kite power\n" + url + "\n\nFlying generators", 0), 0u);

    // Tagged like a transcript: the page text is the auto-tag job's input, and the page's own
    // "## Tags" text does not keep the section out.
    const auto next = followUpJobs("download", result, ChainSettings{});
    // ASSERT because next[0] is read right after; on an empty list that would be undefined
    // behaviour.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, "auto_tag");
    EXPECT_EQ(toJson(next[0].params), toJson(json::object{{"transcript_path", page.string()}}));
    run(_procAutoTag, "Kites", next[0].params);
    EXPECT_NE(readText(draftFile).find("\n\n## Tags\n\n"), std::string::npos);
}

TEST_F(ProcessorsTest, ABookmarkOfAPrivateAddressNeedsTheSetting) {
    test::LoopbackHttpServer site;
    site.serve("/article", "<title>Inside</title><p>Private page</p>");
    const std::string url = site.url("/article");
    const fs::path draftFile = draft("INSIDE.md", "Inside");
    // No configure() call comes before this, so the default applies and the page is refused. The
    // sentence for people joins both reasons, and the details keep the words of both attempts:
    // first yt-dlp's, then those of the bookmark step.
    try {
        run(_procDownload, "Inside", {{"url", url}});
        ADD_FAILURE() << "no failure";
    } catch (const JobFailure& e) {
        EXPECT_STREQ(
            e.what(),
            "This address has no video or audio that can be downloaded, and its page could "
            "not be kept as a bookmark: it is on this machine or a private network, which "
            "the setting links.allow_private_addresses does not allow");
        EXPECT_NE(e.details().find("Unsupported URL"), std::string::npos) << e.details();
        EXPECT_NE(e.details().find("Bookmark: Refusing to connect to 127.0.0.1"), std::string::npos)
            << e.details();
    }
    // The link itself is still in the draft; nothing of the page is.
    const std::string text = readText(draftFile);
    EXPECT_NE(text.find("## Source\n\n- " + url), std::string::npos) << text;
    EXPECT_EQ(text.find("Private page"), std::string::npos);
    // The refusal comes before anything is written, so not even the folder for pages exists.
    EXPECT_FALSE(fs::exists(ideaDir("Inside") / "pages"));

    // The text "yes" is neither taken as true nor quietly as false: the job fails with a message
    // that names the setting.
    configure(R"({"links":{"allow_private_addresses":"yes"}})");
    EXPECT_EQ(failure(_procDownload, "Inside", {{"url", url}}),
              "'links.allow_private_addresses' must be true or false");
}

TEST_F(ProcessorsTest, EveryLinkJoinsTheSourceSection) {
    const fs::path file = dir_.write("DRAFTS/LINKS.md", "# Links\n\n## Notes\n\ntext\n");
    // The return value tells whether the draft was changed: true for a new address, false for one
    // that is already listed.
    EXPECT_TRUE(addLinkSource(*ideas_, "Links", "https://a.example/1"));
    EXPECT_FALSE(addLinkSource(*ideas_, "Links", "https://a.example/1"));
    // The space becomes %20 and the line break %0A, which keeps one address on one list line and
    // stops it from adding lines of its own to the draft.
    EXPECT_TRUE(addLinkSource(*ideas_, "Links", "https://b.example/two words\n"));
    // The section is added behind the draft's own last line break, hence two empty lines before
    // the heading. The repeated address appears once, and the second one joins the same section.
    EXPECT_EQ(readText(file),
              "# Links\n\n## Notes\n\ntext\n\n\n## Source\n\n- https://a.example/1\n"
              "- https://b.example/two%20words%0A\n");
    // A Source section followed by another section gets the address at its end.
    const fs::path other = dir_.write(
        "DRAFTS/OTHER.md", "# Other\n\n## Source\n\n- https://x.example\n\n## Tags\n\nt\n");
    // The new line goes straight after the last address, and the empty line before "## Tags"
    // stays, so the next section is not disturbed.
    EXPECT_TRUE(addLinkSource(*ideas_, "Other", "https://y.example"));
    EXPECT_EQ(readText(other),
              "# Other\n\n## Source\n\n- https://x.example\n- https://y.example\n\n## Tags\n\nt\n");
    // An idea without a draft gives false and no exception.
    EXPECT_FALSE(addLinkSource(*ideas_, "No Such Idea", "https://a.example/1"));
}

// No wrapper is set here, yet the paths and the picture size are the same as in the test with
// wrappers. A change to one way has to be made in the other too.
TEST_F(ProcessorsTest, AudioAndThumbnailThroughTheFfmpegProgram) {
    const fs::path video = test::makeTestVideo(dir_.path() / "in" / "talk.mp4", 4.0);
    const auto audio = run(_procExtractAudio, "Talk", {{"source", video.string()}});
    const fs::path mp3 = ideaDir("Talk") / "audio" / "talk.mp3";
    EXPECT_EQ(toJson(audio), toJson(json::object{{"file", mp3.string()}}));
    EXPECT_EQ(readText(mp3).substr(0, 3), "ID3");

    const auto thumb = run(_procThumbnail, "Talk", {{"source", video.string()}});
    const fs::path jpg = ideaDir("Talk") / "thumbnails" / "talk.jpg";
    EXPECT_EQ(toJson(thumb), toJson(json::object{{"file", jpg.string()}}));
    EXPECT_EQ(test::videoSize(jpg), (std::pair<int, int>{320, 180}));  // scaled to 320 wide

    // A file that is no video: the failure carries ffmpeg's exit code.
    const fs::path junk = dir_.write("in/junk.mp4", "not a video");
    // Only the start is compared, because the exit code and ffmpeg's words can differ between
    // builds. The audio and thumbnail steps have different openings, which tells them apart in a
    // job's error.
    const std::string audioError = failure(_procExtractAudio, "Talk", {{"source", junk.string()}});
    EXPECT_EQ(audioError.rfind("Bad state: ffmpeg failed (rc=", 0), 0u) << audioError;
    EXPECT_EQ(failure(_procThumbnail, "Talk", {{"source", junk.string()}})
                  .rfind("Bad state: ffmpeg thumbnail failed (rc=", 0),
              0u);
}

TEST_F(ProcessorsTest, TranscriptionThroughTheWhisperProgram) {
    const fs::path audio = test::makeTone(dir_.path() / "in" / "memo.wav", 0.5);
    // With neither a speech service on the queue nor a whisper program to be found, the user gets
    // one plain sentence without a "Bad state: " prefix.
    EXPECT_EQ(failure(_procTranscribe, "Memo", {{"source", audio.string()}}),
              "Speech cannot be transcribed: the speech service is not running on this server.");

    // The resolver is the same one that found nothing a moment ago, so a failed lookup must not be
    // remembered; otherwise the next run would fail too.
    installWhisperStandIn();
    const fs::path draftFile = draft("MEMO.md", "Memo");
    testing::internal::CaptureStdout();
    const auto result = run(_procTranscribe, "Memo", {{"source", audio.string()}});
    const std::string log = testing::internal::GetCapturedStdout();
    const fs::path txt = ideaDir("Memo") / "transcripts" / "memo.txt";
    // The command-line result has no processing_time_ms, unlike the one from the speech service.
    // Code that reads the result has to cope with both forms.
    EXPECT_EQ(toJson(result),
              toJson(json::object{{"file", txt.string()}, {"method", "cli"}, {"model", "base"}}));
    const std::string transcript = readText(txt);
    ASSERT_FALSE(transcript.empty());
    EXPECT_NE(readText(draftFile).find("\n\n## Transcript\n\n"), std::string::npos);
    EXPECT_NE(log.find("Transcribing via whisper CLI fallback (model=base): " + audio.string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Appended \"Transcript\" to " + draftFile.string()), std::string::npos);

    // A second transcript is written again but the draft keeps its first section.
    const std::string before = readText(draftFile);
    testing::internal::CaptureStdout();
    run(_procTranscribe, "Memo", {{"source", audio.string()}});
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Draft already has \"Transcript\" section, skipping"),
              std::string::npos);
    EXPECT_EQ(readText(draftFile), before);

    {
        // The program started by the processor inherits this variable. It is set for this block
        // only, so the next block starts without it.
        test::ScopedEnv mode("FAKE_WHISPER_CLI_MODE", "fail");
        // The exit code and the program's own error output, with its line break, both reach the
        // failure text.
        EXPECT_EQ(failure(_procTranscribe, "Memo", {{"source", audio.string()}}),
                  "Bad state: whisper failed (rc=3): whisper: cannot decode the audio\n");
    }
    {
        // The transcript of the earlier runs has to go first. Otherwise the processor would find
        // that old file and the run would look like a success.
        fs::remove(txt);
        test::ScopedEnv mode("FAKE_WHISPER_CLI_MODE", "none");
        EXPECT_EQ(failure(_procTranscribe, "Memo", {{"source", audio.string()}}),
                  "Bad state: Expected transcript not found at " + txt.string());
    }
}

TEST_F(ProcessorsTest, TaggingWritesTheSectionAndTheTagFile) {
    const fs::path draftFile = draft("KITE_LAB.md", "Kite Lab");
    // This draft is there to be linked to: the transcript below names the garden robot, so tagging
    // "Kite Lab" should find this idea as related.
    draft("GARDEN_ROBOT.md", "Garden Robot");
    const fs::path transcript = dir_.write(
        "t/kite.txt", "The garden robot plays music and video in the garden. Robot garden music.");
    const auto result = run(_procAutoTag, "Kite Lab", {{"transcript_path", transcript.string()}});
    const fs::path tagFile = ideaDir("Kite Lab") / "tags" / "auto_tags.json";
    // The link is written with the draft's file name without .md, not with its title. The tagged
    // idea itself is not in the list.
    EXPECT_EQ(toJson(result.at("backlinks")), R"(["[[GARDEN_ROBOT]]"])");
    EXPECT_EQ(result.at("file").as_string(), tagFile.string());
    const auto tags = parseJson(readText(tagFile)).as_object();
    // The tags are compared with the result and not with fixed words, so a change in how they are
    // chosen does not break this test, while a file that differs from the result does.
    EXPECT_EQ(tags.at("tags"), result.at("tags"));
    EXPECT_NE(readText(draftFile).find("\n\n## Tags\n\n"), std::string::npos);
    EXPECT_NE(readText(draftFile).find("### Related Ideas\n- [[GARDEN_ROBOT]]"), std::string::npos);

    // White space only: nothing is written, nothing is appended.
    const fs::path blank = dir_.write("t/blank.txt", " \n\t ");
    EXPECT_EQ(toJson(run(_procAutoTag, "Blank", {{"transcript_path", blank.string()}})),
              R"({"tags":[],"backlinks":[]})");
    // Even the idea's media folder is missing, so the empty case has to return before any folder
    // is created.
    EXPECT_FALSE(fs::exists(ideaDir("Blank")));
}

TEST_F(ProcessorsTest, SummaryThroughTheConfiguredProvider) {
    const fs::path transcript = dir_.write("t/pitch.txt", "A pitch about kites.");
    const json::object params{{"transcript_path", transcript.string()}};
    // A provider that is not set and one that is unknown fail differently: the first is a state
    // error, the second names the bad value.
    EXPECT_EQ(failure(_procSummarize, "Pitch", params), "Bad state: No AI provider configured");
    configure(R"({"ai":{"provider":"bogus"}})");
    EXPECT_EQ(failure(_procSummarize, "Pitch", params),
              "Invalid argument(s): Unknown AI provider: bogus");

    test::LoopbackHttpServer provider;
    // Points the ollama provider at the loopback server, which has to answer at /api/generate, the
    // path served below.
    configure(R"({"ai":{"provider":"ollama","base_url":")" + provider.url() + R"("}})");
    const fs::path draftFile = draft("PITCH.md", "Pitch");
    // The name comes from the transcript: pitch.txt becomes pitch_summary.txt.
    const fs::path summary = ideaDir("Pitch") / "summaries" / "pitch_summary.txt";
    // An answer that is not the provider's form: nothing is written.
    provider.serve("/api/generate", "not json");
    EXPECT_EQ(failure(_procSummarize, "Pitch", params).rfind("Unexpected reply from ollama", 0),
              0u);
    // The reply has to be understood before the file or the draft is touched, so a bad answer
    // leaves no half-finished summary.
    EXPECT_FALSE(fs::exists(summary));
    EXPECT_EQ(readText(draftFile).find("## AI Summary"), std::string::npos);

    provider.serve("/api/generate", R"({"response":"- kites"})");
    EXPECT_EQ(toJson(run(_procSummarize, "Pitch", params)),
              toJson(json::object{{"file", summary.string()}}));
    EXPECT_EQ(readText(summary), "- kites");
    EXPECT_NE(readText(draftFile).find("\n\n## AI Summary\n\n- kites\n"), std::string::npos);

    // Again: the summary file is replaced, the draft keeps its first summary.
    provider.serve("/api/generate", R"({"response":"- better kites"})");
    run(_procSummarize, "Pitch", params);
    // From here on the two differ on purpose: the file holds the latest answer and the draft the
    // first one, so text a person has edited in the draft is not overwritten.
    EXPECT_EQ(readText(summary), "- better kites");
    EXPECT_EQ(readText(draftFile).find("better kites"), std::string::npos);
}

}  // namespace
}  // namespace zephra
