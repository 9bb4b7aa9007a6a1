// The yt-dlp wrapper without the network: argument list, refused option-like links, picking the
// newest media file and image, the failure messages of a program that misbehaves.
#include "tools/platform_ytdlp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "support/fake_request.h"
#include "support/temp_dir.h"

namespace zephra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlatformYtdlpTest, ArgumentList) {
    EXPECT_EQ(
        PlatformYtdlp::downloadArgs("https://example.org/v", "/data/MEDIA/X/original", "best"),
        (std::vector<std::string>{"-f", "b", "--write-info-json", "--write-thumbnail", "-o",
                                  "/data/MEDIA/X/original/%(title)s.%(ext)s",
                                  "https://example.org/v"}));
    // "best" goes as its short form, which yt-dlp takes without a warning; others as they are.
    EXPECT_EQ(PlatformYtdlp::downloadArgs("https://e.org/v", "/d", "worst")[1], "worst");
    EXPECT_EQ(PlatformYtdlp::downloadArgs("https://e.org/v", "/d", "bv*+ba/b")[1], "bv*+ba/b");
    // A link that starts with dashes would be read by yt-dlp as an option, so building the list
    // throws before any program starts.
    EXPECT_THROW(PlatformYtdlp::downloadArgs("--exec=touch /tmp/x", "/d", "best"),
                 std::invalid_argument);
}

TEST(PlatformYtdlpTest, NewestMediaAndImage) {
    test::TempDir dir;
    // The age is in hours, so a larger number means an older file.
    auto stamp = [&](const std::string& name, int age) {
        const fs::path p = dir.write(name, "x");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age));
    };
    stamp("old.mp4", 5);
    // The newest media file, and its upper-case extension shows that letter case is ignored. The
    // .json and .txt files are newer still but must not be picked.
    stamp("new.WEBM", 1);
    stamp("new.info.json", 0);
    stamp("cover.png", 4);
    stamp("cover.webp", 2);
    stamp("notes.txt", 0);
    // Created last, so it is newer than new.WEBM and has a media extension; it must lose because
    // it is a folder.
    fs::create_directories(dir.path() / "folder.mp4");
    auto found = newestDownloadedFiles(dir.path());
    ASSERT_TRUE(found.media);
    EXPECT_EQ(found.media->filename(), "new.WEBM");
    ASSERT_TRUE(found.image);
    EXPECT_EQ(found.image->filename(), "cover.webp");

    // The two results are independent: an image is still reported when there is no media.
    test::TempDir imagesOnly;
    imagesOnly.write("a.jpg", "x");
    imagesOnly.write("a.info.json", "{}");
    auto none = newestDownloadedFiles(imagesOnly.path());
    EXPECT_FALSE(none.media);
    EXPECT_TRUE(none.image);
}

TEST(PlatformYtdlpTest, ExtensionSets) {
    for (auto ext : {".mp4", ".mkv", ".webm", ".avi", ".mov", ".flv", ".mp3", ".m4a", ".wav",
                     ".ogg", ".opus", ".flac", ".aac"}) {
        EXPECT_TRUE(isMediaExtension(ext)) << ext;
    }
    for (auto ext : {".jpg", ".jpeg", ".png", ".webp"}) EXPECT_TRUE(isImageExtension(ext)) << ext;
    // The info file and the thumbnail are written beside the download, so neither may pass for
    // media.
    EXPECT_FALSE(isMediaExtension(".json"));
    EXPECT_FALSE(isMediaExtension(".jpg"));
    EXPECT_FALSE(isImageExtension(".gif"));
}

// A stand-in yt-dlp: a script that acts as the test says, installed in the app tools folder.
struct FakeYtdlp {
    // Declared before resolver, whose initialiser reads app.path().
    test::TempDir app;
    ToolResolver resolver{app.path(), app.path() / "no-bundle"};

    explicit FakeYtdlp(const std::string& script) {
        const fs::path tool = app.write("tools/yt-dlp", "#!/bin/sh\n" + script);
        ::chmod(tool.c_str(), 0755);
    }
};

TEST(PlatformYtdlpTest, FailuresOfTheProgram) {
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // Longer than the limit, so the expected message shows the cut: 500 of the 600 characters
    // stay.
    const std::string longErr(600, 'e');
    // In the second script $6 is the output template (-f, b, --write-info-json, --write-thumbnail,
    // -o, template), and its dirname is the download folder. The test does not create that folder,
    // so download must do it before the program starts; otherwise touch fails and the message
    // becomes an exit code one.
    const std::vector<Case> cases = {
        {"exit code and first 500 characters of stderr", "printf '" + longErr + "' >&2; exit 3",
         "yt-dlp failed (rc=3): " + std::string(500, 'e')},
        {"only an image and the info file",
         "d=$(dirname \"$6\"); touch \"$d/t.jpg\" \"$d/t.info.json\"",
         "yt-dlp finished but no media file found"},
    };
    for (const auto& c : cases) {
        FakeYtdlp fake(c.script);
        PlatformYtdlp ytdlp(fake.resolver);
        const std::string out = (fake.app.path() / "out").string();
        try {
            test::runAwaitable(ytdlp.download("http://127.0.0.1:9/v", out, "best"));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const BadState& e) {
            EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
        }
    }
}

TEST(PlatformYtdlpTest, FailuresReadAsOneSentence) {
    // Two outputs share "Unable to download webpage" but differ in kind: the one with an HTTP
    // status means the server answered, the other that no connection was made. The first case puts
    // a warning ahead of the error, so the classifier must look past the first line.
    const struct {
        std::string output;
        YtdlpFailure kind;
        std::string sentence;
    } cases[] = {
        {"WARNING: [generic] Falling back on generic information extractor\n"
         "ERROR: Unsupported URL: http://127.0.0.1:8/article",
         YtdlpFailure::NoMedia, "This address has no video or audio that can be downloaded"},
        {"yt-dlp finished but no media file found", YtdlpFailure::NoMedia,
         "This address has no video or audio that can be downloaded"},
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection "
         "refused> (caused by URLError(ConnectionRefusedError(111, 'Connection refused')))",
         YtdlpFailure::Unreachable, "This address could not be reached"},
        {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found",
         YtdlpFailure::HttpError, "The address answered with HTTP error 404"},
        {"ERROR: [youtube] x: Requested format is not available. Use --list-formats",
         YtdlpFailure::FormatUnavailable,
         "This video is not offered in the quality \"nosuch\" (the setting ytdlp.quality)"},
        {"ERROR: [youtube] x: Private video. Sign in", YtdlpFailure::Unavailable,
         "This video is not available (it is private, removed or blocked)"},
        {"Traceback (most recent call last): boom", YtdlpFailure::Other,
         "yt-dlp could not download this address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyYtdlpFailure(c.output), c.kind) << c.output;
        // The sentence needs more than the kind: the 404 is taken from the output, and "nosuch" is
        // the quality passed in, which shows up only in the FormatUnavailable case.
        EXPECT_EQ(ytdlpFailureSentence(c.kind, c.output, "nosuch"), c.sentence) << c.output;
    }
}

}  // namespace
}  // namespace zephra
