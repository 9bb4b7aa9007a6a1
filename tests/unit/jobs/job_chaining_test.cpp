// The follow-up rules as a table: (type, result, settings) → the jobs enqueued, in order.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_util.h"
#include "jobs/job_chaining.h"
#include "jobs/job_processors.h"
#include "jobs/job_types.h"
#include "support/temp_dir.h"

using namespace zephra;
namespace json = boost::json;

namespace {

// The values go into ChainSettings by position, so two swapped switches at a call would still
// compile and test a different row. The defaults rule out a summary twice over, by the switch and
// by the provider "none".
ChainSettings settings(bool extractAudio, bool transcribe, bool summarize = false,
                       std::string provider = "none") {
    return ChainSettings{extractAudio, transcribe, summarize, std::move(provider)};
}

// Returned by value, so the object outlives the value parseJson yields. Text that is valid JSON
// but no object makes as_object() throw and fails the test.
json::object obj(std::string_view text) {
    return parseJson(text).as_object();
}

// Folds a job list into one string, so a single comparison covers the number of jobs, their order,
// their types and the exact params text. Jobs a and b with empty params become "a{};b{};", and an
// empty list becomes "", which is how the tables below say that nothing is enqueued.
std::string describe(const std::vector<FollowUpJob>& jobs) {
    std::string out;
    for (const auto& j : jobs) out += j.type + toJson(j.params) + ";";
    return out;
}

}  // namespace

// Each row parses its result text and hands it to followUpJobs with its settings. A failure prints
// the type and the result but not the settings, so the message does not tell apart rows that share
// both, like several of the transcribe ones.
TEST(JobChaining, FollowUpJobsTable) {
    struct Case {
        const char* type;
        const char* result;
        ChainSettings settings;
        const char* expected;  // "type{params};" per job, in order
    };
    // The params echo the file path letter for letter: V.MKV is matched as a video in lower case,
    // yet it stays V.MKV in the jobs.
    const Case cases[] = {
        // A downloaded video: audio first, then the thumbnail.
        {"download", R"({"file":"/m/A/original/v.mp4","thumbnail_grabbed":false})",
         settings(true, true),
         R"(extract_audio{"source":"/m/A/original/v.mp4"};thumbnail{"source":"/m/A/original/v.mp4"};)"},
        // Extensions compare in lower case.
        {"download", R"({"file":"/m/A/V.MKV"})", settings(true, true),
         R"(extract_audio{"source":"/m/A/V.MKV"};thumbnail{"source":"/m/A/V.MKV"};)"},
        // yt-dlp already wrote a thumbnail.
        {"download", R"({"file":"/m/v.webm","thumbnail_grabbed":true})", settings(true, true),
         R"(extract_audio{"source":"/m/v.webm"};)"},
        // Audio extraction off: the thumbnail still comes.
        {"download", R"({"file":"/m/v.webm","thumbnail_grabbed":false})", settings(false, true),
         R"(thumbnail{"source":"/m/v.webm"};)"},
        {"download", R"({"file":"/m/v.webm","thumbnail_grabbed":true})", settings(false, true), ""},
        // Downloaded audio goes straight to transcription, no thumbnail.
        {"download", R"({"file":"/m/a.m4a","thumbnail_grabbed":false})", settings(true, true),
         R"(transcribe{"source":"/m/a.m4a"};)"},
        {"download", R"({"file":"/m/a.OPUS"})", settings(true, true),
         R"(transcribe{"source":"/m/a.OPUS"};)"},
        {"download", R"({"file":"/m/a.mp3"})", settings(true, false), ""},
        // The audio rule hangs on the extraction switch too.
        {"download", R"({"file":"/m/a.mp3"})", settings(false, true), ""},
        // Neither video nor audio.
        {"download", R"({"file":"/m/page.html"})", settings(true, true), ""},
        {"download", R"({"file":"/m/noext"})", settings(true, true), ""},
        // No file in the result: nothing.
        {"download", R"({"thumbnail_grabbed":false})", settings(true, true), ""},
        {"download", R"({"file":null})", settings(true, true), ""},
        // A non-boolean "thumbnail_grabbed" does not count as grabbed.
        {"download", R"({"file":"/m/v.mov","thumbnail_grabbed":"yes"})", settings(false, true),
         R"(thumbnail{"source":"/m/v.mov"};)"},
        {"extract_audio", R"({"file":"/m/A/audio/v.mp3"})", settings(true, true),
         R"(transcribe{"source":"/m/A/audio/v.mp3"};)"},
        {"extract_audio", R"({"file":"/m/A/audio/v.mp3"})", settings(true, false), ""},
        {"extract_audio", R"({})", settings(true, true), ""},
        // A transcript is always tagged; a summary needs the switch and a provider.
        {"transcribe", R"({"file":"/m/t.txt","method":"cli"})", settings(true, true),
         R"(auto_tag{"transcript_path":"/m/t.txt"};)"},
        {"transcribe", R"({"file":"/m/t.txt"})", settings(true, true, true, "none"),
         R"(auto_tag{"transcript_path":"/m/t.txt"};)"},
        {"transcribe", R"({"file":"/m/t.txt"})", settings(true, true, false, "openai"),
         R"(auto_tag{"transcript_path":"/m/t.txt"};)"},
        {"transcribe", R"({"file":"/m/t.txt"})", settings(true, true, true, "anthropic"),
         R"(auto_tag{"transcript_path":"/m/t.txt"};summarize{"transcript_path":"/m/t.txt"};)"},
        // Tagging is not held back by the transcription switch.
        {"transcribe", R"({"file":"/m/t.txt"})", settings(false, false),
         R"(auto_tag{"transcript_path":"/m/t.txt"};)"},
        {"thumbnail", R"({"file":"/m/thumbnails/v.jpg"})", settings(true, true), ""},
        {"auto_tag", R"({"file":"/m/tags.md","tags":[],"backlinks":[]})",
         settings(true, true, true, "openai"), ""},
        {"summarize", R"({"file":"/m/summary.md"})", settings(true, true, true, "openai"), ""},
        {"something_else", R"({"file":"/m/v.mp4"})", settings(true, true), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(followUpJobs(c.type, obj(c.result), c.settings)), c.expected)
            << c.type << " " << c.result;
    }
}

// The first row is the one that yields a job; each later row changes one thing about it: the
// switch, the source or the job type. The rule looks at the disk, since an absent path gives
// nothing, so the test needs a real file to point at.
TEST(JobChaining, FallbackTranscribesTheSourceOfAFailedExtraction) {
    test::TempDir dir;
    const auto video = dir.write("v.mp4", "not really a video").string();
    // The path is pasted into the JSON text without escaping, which requires a temp path free of
    // quotes and backslashes. The same text serves as input and as expected params, so the
    // fallback must pass the params on unchanged.
    const std::string exists = R"({"source":")" + video + R"("})";
    const std::string missing = R"({"source":")" + (dir.path() / "gone.mp4").string() + R"("})";
    // A directory exists but is no regular file, so its row tells a check for a file from a mere
    // check for existence.
    const std::string folder = R"({"source":")" + dir.path().string() + R"("})";
    struct Case {
        const char* type;
        std::string params;
        bool autoTranscribe;
        std::string expected;
    };
    const Case cases[] = {
        {"extract_audio", exists, true, "transcribe" + exists + ";"},
        {"extract_audio", exists, false, ""},
        {"extract_audio", missing, true, ""},
        {"extract_audio", folder, true, ""},
        {"extract_audio", R"({"source":""})", true, ""},
        {"extract_audio", R"({"source":7})", true, ""},
        {"extract_audio", "{}", true, ""},
        {"thumbnail", exists, true, ""},
        {"download", exists, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(fallbackJobs(c.type, obj(c.params), c.autoTranscribe)), c.expected)
            << c.type << " " << c.params << " " << c.autoTranscribe;
    }
}

// The decision comes from the path alone: nothing is written to disk here, and the /m/... paths
// need not exist.
TEST(JobChaining, UploadsStartJobsByExtension) {
    struct Case {
        const char* path;
        bool autoTranscribe;
        std::string expected;
    };
    const std::string video = R"({"source":"/m/I/original/Clip.MOV"})";
    // The file in the last row is named mp3 without a dot, so it has no extension and starts
    // nothing.
    const Case cases[] = {
        {"/m/I/original/Clip.MOV", true, "extract_audio" + video + ";thumbnail" + video + ";"},
        // Videos keep their two jobs whatever the setting; transcription follows extraction.
        {"/m/I/original/Clip.MOV", false, "extract_audio" + video + ";thumbnail" + video + ";"},
        {"/m/I/original/memo.m4a", true, R"(transcribe{"source":"/m/I/original/memo.m4a"};)"},
        {"/m/I/original/memo.OPUS", true, R"(transcribe{"source":"/m/I/original/memo.OPUS"};)"},
        {"/m/I/original/memo.m4a", false, ""},
        {"/m/I/original/notes.pdf", true, ""},
        {"/m/I/original/photo.jpg", true, ""},
        {"/m/I/original/mp3", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(uploadJobs(c.path, c.autoTranscribe)), c.expected)
            << c.path << " " << c.autoTranscribe;
    }
    for (const char* ext : {".mp3", ".m4a", ".wav", ".ogg", ".opus", ".flac", ".aac"}) {
        const auto jobs = uploadJobs(std::string("/a/b") + ext, true);
        // ASSERT ends the test before jobs[0] could read from an empty list.
        ASSERT_EQ(jobs.size(), 1u) << ext;
        EXPECT_EQ(jobs[0].type, "transcribe") << ext;
    }
}

TEST(JobChaining, SettingsComeFromTheConfiguration) {
    test::TempDir dir;
    // Each of the four values differs from its default (true, true, false, "none"), so a setting
    // that was not read from the file would show. The two raw literals join into one JSON text.
    dir.write("zephrahold_config.json",
              R"({"server":{"auth_token":"t"},"ytdlp":{"extract_audio":false},)"
              R"("auto_transcribe":false,"auto_summarize":true,"ai":{"provider":"ollama"}})");
    AppConfig config(dir.path());
    config.load();
    const auto s = ChainSettings::from(config);
    EXPECT_FALSE(s.ytdlpExtractAudio);
    EXPECT_FALSE(s.autoTranscribe);
    EXPECT_TRUE(s.autoSummarize);
    EXPECT_EQ(s.aiProvider, "ollama");

    // Missing settings take their defaults; a missing provider counts as "none".
    test::TempDir empty;
    // Two kinds of absence are covered: "ytdlp" and the switches are missing altogether, while
    // "ai" is there but empty.
    empty.write("zephrahold_config.json", R"({"server":{"auth_token":"t"},"ai":{}})");
    AppConfig defaults(empty.path());
    defaults.load();
    const auto d = ChainSettings::from(defaults);
    EXPECT_TRUE(d.ytdlpExtractAudio);
    EXPECT_TRUE(d.autoTranscribe);
    EXPECT_FALSE(d.autoSummarize);
    EXPECT_EQ(d.aiProvider, "none");
}

TEST(JobChaining, ALinkKeptAsABookmarkIsTaggedLikeATranscript) {
    // A .txt file is neither video nor audio, so by the media rules this result would yield
    // nothing; the jobs come from the bookmark flag alone.
    const auto page = obj(R"({"file":"/m/I/pages/page.txt","bookmark":true,"url":"u"})");
    EXPECT_EQ(describe(followUpJobs("download", page, settings(true, true))),
              R"(auto_tag{"transcript_path":"/m/I/pages/page.txt"};)");
    EXPECT_EQ(describe(followUpJobs("download", page, settings(true, true, true, "openai"))),
              R"(auto_tag{"transcript_path":"/m/I/pages/page.txt"};)"
              R"(summarize{"transcript_path":"/m/I/pages/page.txt"};)");
    // "bookmark" only counts as true; a download result without it follows the media rules.
    EXPECT_EQ(describe(followUpJobs("download", obj(R"({"file":"/m/p.txt","bookmark":"yes"})"),
                                    settings(true, true))),
              "");
}

TEST(JobTypes, EachTypeIsSpelledOnce) {
    std::vector<std::string> texts;
    for (const JobType type : kAllJobTypes) {
        texts.emplace_back(toText(type));
        EXPECT_EQ(jobTypeFromText(toText(type)), type);
        EXPECT_TRUE(isKnownJobType(toText(type)));
    }
    // Compared before the sort below, so this also fixes the order of kAllJobTypes. A new type has
    // to be added here as well as to that list.
    EXPECT_EQ(texts, (std::vector<std::string>{"download", "extract_audio", "thumbnail",
                                               "transcribe", "auto_tag", "summarize"}));
    // Matching is exact: a capital letter or a trailing space is enough to make the text unknown.
    for (const char* other : {"", "Download", "ocr", "download "}) {
        EXPECT_FALSE(jobTypeFromText(other).has_value()) << other;
    }
    // The worker's table has exactly one processor per type.
    std::vector<std::string> keys;
    // The keys are collected in the table's own order and compared unsorted with the sorted names,
    // so the table has to iterate in ascending key order: auto_tag, download, extract_audio,
    // summarize, thumbnail, transcribe.
    for (const auto& [key, processor] : builtInProcessors()) {
        keys.push_back(key);
        // A key with an empty processor would still match by name, so the processor itself is
        // tested as well.
        EXPECT_TRUE(processor) << key;
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(keys, texts);
}
