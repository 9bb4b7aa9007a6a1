// The tool bundler against release files served from a loopback server: installing each kind of
// tool (plain executable, tar.xz, zip), checksum verification, resume and redirects, archives that
// try to leave their folder, versions and update checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/process_runner.h"
#include "core/tokens.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"
#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/archive_unpack.h"
#include "tools/release_checksums.h"
#include "tools/tool_bundler.h"

using namespace zephra;
using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Points a ToolBundler at one loopback server that plays the download host, the release API and
// the macOS host. A test publishes a release file and its checksum, calls ensure, and then looks
// at the returned path, the standard error, the tools folder and the requests the server recorded.
// A failed install shows as an empty result plus a logged line, whereas an unknown tool name
// throws. The ToolSources and ToolBundlerSearch tests need no server and call the functions for
// locations, checksums, entry names and file search directly.
const std::string kYtdlpPath = "/gh/yt-dlp/yt-dlp/releases/latest/download/";
const std::string kFfmpegPath = "/gh/BtbN/FFmpeg-Builds/releases/latest/download/";
const std::string kWhisperPath = "/gh/ggml-org/whisper.cpp/releases/latest/download/";

// Tests that publish a script also hash or compare this exact text, final newline included.
std::string script(const std::string& body) {
    return "#!/bin/sh\n" + body + "\n";
}

class Bundler : public ::testing::Test {
  protected:
    // The three hosts differ by path prefix on the same server. /gh and /api are the prefixes used
    // by the release paths above and by publishRelease.
    Bundler()
        : app_(temp_.path() / "app"),
          bundler_(app_,
                   ReleaseHosts{server_.url("/gh"), server_.url("/api"), server_.url("/mac")}) {
        // Fixes the platform, so the asset names do not depend on the machine that runs the tests.
        bundler_.setPlatform({"linux", "x86_64"});
    }

    std::optional<std::string> ensure(const std::string& tool) {
        return runAwaitable(bundler_.ensureTool(tool));
    }
    // Installs and returns what the bundler wrote to standard error.
    std::pair<std::optional<std::string>, std::string> ensureCapturing(const std::string& tool) {
        // GoogleTest allows one stderr capture at a time, and GetCapturedStderr ends it. The tool
        // name must therefore be a known one, since an exception from ensure would leave the
        // capture open.
        testing::internal::CaptureStderr();
        auto path = ensure(tool);
        return {path, testing::internal::GetCapturedStderr()};
    }

    // A yt-dlp release: the executable and its checksum list.
    void publishYtdlp(const std::string& body, const std::string& listedDigest = "") {
        server_.serve(kYtdlpPath + "yt-dlp_linux", body);
        // Without a listed digest the list gets the true one. Passing another makes the published
        // checksum disagree with the body.
        const std::string digest = listedDigest.empty() ? sha256Hex(body) : listedDigest;
        // Another asset comes first in the list, so taking the first digest instead of matching
        // the name would fail.
        server_.serve(kYtdlpPath + "SHA2-256SUMS",
                      sha256Hex("other") + "  yt-dlp_macos\n" + digest + "  yt-dlp_linux\n");
    }
    // Builds an archive with the shell commands (run in a scratch folder) and returns its bytes.
    std::string archive(const std::string& commands, const std::string& name) {
        // A new number for each call keeps archives apart. The commands run one level down, in
        // "in", so a file they write to ../ still lands in the scratch folder.
        const auto scratch = temp_.path() / ("scratch-" + std::to_string(++scratches_));
        fs::create_directories(scratch / "in");
        runShell("cd '" + (scratch / "in").string() + "' && " + commands);
        return readFile(scratch / "in" / name);
    }
    // Answers like GitHub's latest-release request. Without an asset the list stays empty, which
    // is enough for version checks. Publishing again for the same repo replaces the earlier
    // answer.
    void publishRelease(const std::string& repo, const std::string& tag,
                        const std::string& asset = "", const std::string& digest = "") {
        boost::json::object release{{"tag_name", tag}};
        boost::json::array assets;
        if (!asset.empty()) assets.push_back({{"name", asset}, {"digest", "sha256:" + digest}});
        release["assets"] = std::move(assets);
        server_.serve("/api/repos/" + repo + "/releases/latest", toJson(release));
    }

    // Members are initialized in this order, and bundler_ needs app_ and the server's URLs, so it
    // has to come after them.
    TempDir temp_;
    LoopbackHttpServer server_;
    fs::path app_;
    ToolBundler bundler_;
    int scratches_ = 0;
};

}  // namespace

TEST(ToolSources, DownloadLocationsAndExecutablePaths) {
    // The default hosts are the public ones, but the test just builds addresses and fetches
    // nothing.
    const ReleaseHosts hosts;
    struct Case {
        const char* tool;
        PlatformArch platform;
        // Empty where the tool has no build for the platform, as for ffmpeg on windows/arm64.
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"ffmpeg",
         {"linux", "x86_64"},
         "https://github.com/BtbN/FFmpeg-Builds/releases/latest/download/"
         "ffmpeg-master-latest-linux64-gpl.tar.xz"},
        {"ffmpeg",
         {"linux", "arm64"},
         "https://github.com/BtbN/FFmpeg-Builds/releases/latest/download/"
         "ffmpeg-master-latest-linuxarm64-gpl.tar.xz"},
        {"ffmpeg", {"macOS", "arm64"}, "https://evermeet.cx/ffmpeg/getrelease/zip"},
        {"ffmpeg", {"windows", "arm64"}, std::nullopt},
        {"yt-dlp",
         {"linux", "arm64"},
         "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux_aarch64"},
        {"yt-dlp",
         {"windows", "x86_64"},
         "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp.exe"},
        {"whisper",
         {"macOS", "x86_64"},
         "https://github.com/ggml-org/whisper.cpp/releases/latest/download/"
         "whisper-bin-macos-x86_64.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolDownloadUrl(*findToolSource(c.tool), c.platform, hosts), c.url)
            << c.tool << " " << c.platform.key();
    }
    const ToolSource& ffmpeg = *findToolSource("ffmpeg");
    // The Linux archives wrap everything in a folder named like the asset, so the path changes
    // with the architecture: x86_64 becomes linux64 and arm64 becomes linuxarm64.
    EXPECT_EQ(ToolBundler::_resolveBinarySubPath(ffmpeg, "linux", "arm64"),
              "ffmpeg-master-latest-linuxarm64-gpl/bin/ffmpeg");
    EXPECT_EQ(ToolBundler::_resolveBinarySubPath(ffmpeg, "linux", "x86_64"),
              "ffmpeg-master-latest-linux64-gpl/bin/ffmpeg");
    // On macOS the executable is expected at the top of the archive.
    EXPECT_EQ(ToolBundler::_resolveBinarySubPath(ffmpeg, "macOS", "arm64"), "ffmpeg");
    // yt-dlp is downloaded as a plain executable, so there is no path inside an archive.
    EXPECT_EQ(ToolBundler::_resolveBinarySubPath(*findToolSource("yt-dlp"), "linux", "x86_64"), "");

    EXPECT_EQ(toolChecksumSource(ffmpeg, {"linux", "x86_64"}, hosts).url,
              "https://github.com/BtbN/FFmpeg-Builds/releases/latest/download/checksums.sha256");
    // This source has no checksum to compare with.
    EXPECT_EQ(toolChecksumSource(ffmpeg, {"macOS", "arm64"}, hosts).kind,
              ChecksumSource::Kind::none);
    const auto whisper = toolChecksumSource(*findToolSource("whisper"), {"linux", "x86_64"}, hosts);
    // The digest comes from the release's JSON at the API host, not from a checksum file beside
    // the download.
    EXPECT_EQ(whisper.kind, ChecksumSource::Kind::releaseDigest);
    EXPECT_EQ(whisper.url, "https://api.github.com/repos/ggml-org/whisper.cpp/releases/latest");
}

TEST(ToolSources, NamesArchitectureAndChecksumTexts) {
    EXPECT_NO_THROW(ToolBundler::_validateToolName("yt-dlp"));
    try {
        ToolBundler::_validateToolName("ffprobe");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The whole text is compared, so adding a tool or changing the order of the supported ones
        // changes this message.
        EXPECT_STREQ(e.what(), "Unknown tool \"ffprobe\". Supported: ffmpeg, yt-dlp, whisper");
    }
    // uname's output ends in a newline, so the test looks at the prefix instead of comparing the
    // whole text.
    const std::string machine = runProcessSync("uname", {"-m"}).out;
    const bool arm = machine.rfind("aarch64", 0) == 0 || machine.rfind("arm64", 0) == 0;
    EXPECT_EQ(ToolBundler::currentArch(), arm ? "arm64" : "x86_64");
    // Ties this test to a Linux machine.
    EXPECT_EQ(ToolBundler::currentPlatform(), "linux");

    const std::string a(64, 'a');
    const std::string B(64, 'B');
    // One line for each accepted form: two spaces before the name, a space and an asterisk (binary
    // mode), and a leading "./". The comment line and the entry with a malformed digest must be
    // skipped.
    const std::string list = "# comment\n" + a + "  yt-dlp\n" + B + " *yt-dlp_linux\n" + a +
                             "  ./sub/x\nshort  yt-dlp_macos\n";
    EXPECT_EQ(checksumFromList(list, "yt-dlp"), a);
    // Listed in upper case and returned in lower case, so that it can be compared with a computed
    // digest.
    EXPECT_EQ(checksumFromList(list, "yt-dlp_linux"), std::string(64, 'b'));
    EXPECT_EQ(checksumFromList(list, "sub/x"), a);
    // The name is listed, but "short" is not a 64-digit digest, so the entry counts as absent.
    EXPECT_EQ(checksumFromList(list, "yt-dlp_macos"), std::nullopt);
    // Names must match in full; the listed "yt-dlp" is no match for "yt-dlp.exe".
    EXPECT_EQ(checksumFromList(list, "yt-dlp.exe"), std::nullopt);

    const auto release = parseJson(R"({"assets": [{"name": "a.zip", "digest": "sha256:)" + a +
                                   R"("}, {"name": "b.zip", "digest": null}]})");
    // The "sha256:" prefix is removed. A null digest and an unlisted asset both give no value
    // instead of an error.
    EXPECT_EQ(checksumFromRelease(release, "a.zip"), a);
    EXPECT_EQ(checksumFromRelease(release, "b.zip"), std::nullopt);
    EXPECT_EQ(checksumFromRelease(release, "c.zip"), std::nullopt);
}

TEST(ToolSources, ArchiveEntriesThatLeaveTheirFolder) {
    // A ".." component is refused wherever it stands, even in "a/../b", which would resolve to a
    // place inside the folder. "a/..b/c" passes because "..b" is an ordinary name. Backslashes
    // count as separators too, so "a\..\b" is refused on Linux as well.
    const std::pair<const char*, bool> cases[] = {
        {"bin/ffmpeg", false}, {"a/../b", true}, {"../x", true},
        {"/etc/passwd", true}, {"..", true},     {"a/..b/c", false},
        {"a\\..\\b", true},    {"", false},      {"./x", false},
    };
    for (auto [name, escapes] : cases) EXPECT_EQ(escapesFolder(name), escapes) << name;
}

TEST_F(Bundler, InstallsAPlainExecutableAndItsVersion) {
    publishYtdlp(script("echo 2024.08.06"));
    const auto path = ensure("yt-dlp");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (app_ / "tools" / "yt-dlp").string());
    EXPECT_TRUE(fs::status(*path).permissions() != fs::perms::none);
    // Asks the system whether the file can be executed, since the download arrives as plain bytes
    // and has to be made executable during the install.
    EXPECT_EQ(::access(path->c_str(), X_OK), 0);
    EXPECT_FALSE(fs::exists(app_ / "tools" / ".tmp")) << "the empty temporary folder is removed";
    // The version is what the installed script prints when it is run.
    EXPECT_EQ(runAwaitable(bundler_.getInstalledVersion("yt-dlp", *path)), "2024.08.06");
    const auto download = server_.requestsTo(kYtdlpPath + "yt-dlp_linux");
    ASSERT_EQ(download.size(), 1u);
    EXPECT_EQ(download[0].header("user-agent"), "Zephrahold-ToolBundler");

    // Drops the requests of the first install, so that the check below sees the second call alone.
    server_.clearRequests();
    EXPECT_EQ(ensure("yt-dlp"), path);
    EXPECT_TRUE(server_.requests().empty()) << "an installed tool needs no network";
    // A name outside the supported tools is a caller's mistake and throws, unlike a failed
    // install, which returns nothing.
    EXPECT_THROW(runAwaitable(bundler_.ensureTool("curl")), std::invalid_argument);
}

TEST_F(Bundler, DownloadsThatDoNotMatchTheirPublishedChecksumAreNotInstalled) {
    // The list names the right file but carries the digest of other content.
    publishYtdlp(script("echo evil"), sha256Hex("the real one"));
    auto [path, err] = ensureCapturing("yt-dlp");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] Checksum mismatch for yt-dlp: expected " +
                       sha256Hex("the real one") + ", got " + sha256Hex(script("echo evil"))),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(app_ / "tools" / "yt-dlp"));
    EXPECT_FALSE(fs::exists(app_ / "tools" / ".tmp"));

    // No checksum list at all: nothing is installed either.
    server_.set(kYtdlpPath + "SHA2-256SUMS", LoopbackRoute{404, "", {}, true, false, {}, "", {}});
    // The executable is still being served, so the absent list alone has to stop the install. path
    // and err are reused from the first attempt.
    std::tie(path, err) = ensureCapturing("yt-dlp");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] No published SHA-256 for yt-dlp"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(app_ / "tools" / "yt-dlp"));
}

TEST_F(Bundler, InstallsFfmpegFromATarXzAtItsPath) {
    // The text is placed between double quotes in a shell command below, so it must not contain a
    // double quote, a dollar sign or a backquote. printf '%s' then writes it unchanged, which the
    // readFile comparison relies on.
    const std::string program = script("echo 'ffmpeg version n7.1-latest Copyright'");
    // doc/ffmpeg bears the same name as the program, so a search by name alone could pick the
    // wrong file; the known path has to decide.
    const std::string tarball = archive(
        "mkdir -p ffmpeg-master-latest-linux64-gpl/bin ffmpeg-master-latest-linux64-gpl/doc && "
        "printf '%s' \"" +
            program +
            "\" > ffmpeg-master-latest-linux64-gpl/bin/ffmpeg && "
            "echo probe > ffmpeg-master-latest-linux64-gpl/bin/ffprobe && "
            "echo doc > ffmpeg-master-latest-linux64-gpl/doc/ffmpeg && "
            "tar cJf a.tar.xz ffmpeg-master-latest-linux64-gpl",
        "a.tar.xz");
    server_.serve(kFfmpegPath + "ffmpeg-master-latest-linux64-gpl.tar.xz", tarball);
    server_.serve(kFfmpegPath + "checksums.sha256",
                  sha256Hex(tarball) + "  ffmpeg-master-latest-linux64-gpl.tar.xz\n");
    const auto path = ensure("ffmpeg");
    ASSERT_TRUE(path);
    EXPECT_EQ(readFile(*path), program);
    // The version is the word after "ffmpeg version", not the whole line.
    EXPECT_EQ(runAwaitable(bundler_.getInstalledVersion("ffmpeg", *path)), "n7.1-latest");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(app_ / "tools")) {
        left.push_back(e.path().filename().string());
    }
    // The archive, ffprobe, the documentation and .tmp must all be gone after the install.
    EXPECT_EQ(left, std::vector<std::string>{"ffmpeg"}) << "only the one executable remains";
}

TEST_F(Bundler, FindsWhisperDeeperInItsZipAndChecksItAgainstTheReleaseDigest) {
    // The program is called whisper-cli here and is installed as "whisper". whisper.txt is a decoy
    // that a loose match on the name would take.
    const std::string zip = archive(
        "mkdir -p Release/bin && printf '#!/bin/sh\\necho 1.7.4\\n' > Release/bin/whisper-cli && "
        "echo not-it > Release/whisper.txt && zip -qr a.zip Release",
        "a.zip");
    server_.serve(kWhisperPath + "whisper-bin-linux-x86_64.zip", zip);
    publishRelease("ggml-org/whisper.cpp", "v1.7.4", "whisper-bin-linux-x86_64.zip",
                   sha256Hex(zip));
    const auto path = ensure("whisper");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (app_ / "tools" / "whisper").string());
    EXPECT_EQ(runAwaitable(bundler_.getInstalledVersion("whisper", *path)), "1.7.4");
    // The tag v1.7.4 and the printed 1.7.4 count as the same version.
    EXPECT_FALSE(runAwaitable(bundler_.isUpdateAvailable("whisper")));
}

TEST_F(Bundler, ArchivesThatWouldLeaveTheirFolderAreRefused) {
    // -P makes tar keep the "../" in the entry name, which it would otherwise strip, leaving
    // nothing to refuse.
    const std::string tarball = archive(
        "mkdir -p d/bin && echo x > d/bin/ffmpeg && echo evil > ../evil && "
        "tar -cPJf a.tar.xz d ../evil",
        "a.tar.xz");
    server_.serve(kFfmpegPath + "ffmpeg-master-latest-linux64-gpl.tar.xz", tarball);
    // The checksum is correct, so the refusal has to come from the check of the entry names.
    server_.serve(kFfmpegPath + "checksums.sha256",
                  sha256Hex(tarball) + "  ffmpeg-master-latest-linux64-gpl.tar.xz\n");
    auto [path, err] = ensureCapturing("ffmpeg");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] Failed to extract archive for ffmpeg"), std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(app_ / "tools" / "evil"));
    // The archive also holds a proper d/bin/ffmpeg, but one bad entry rejects the whole archive.
    EXPECT_FALSE(fs::exists(app_ / "tools" / "ffmpeg"));
    EXPECT_FALSE(fs::exists(app_ / "tools" / ".tmp"));
}

TEST_F(Bundler, ResumesAPartialDownloadThroughRedirects) {
    // The added # characters form a shell comment, so the script still runs. They bring the body
    // to 100026 bytes, of which 70026 are left to fetch after the partial file.
    const std::string body = script("echo 2024.08.06") + std::string(100000, '#');
    publishYtdlp(body);
    server_.serve("/cdn/yt-dlp_linux", body);
    server_.redirect(kYtdlpPath + "yt-dlp_linux", server_.url("/cdn/yt-dlp_linux"), 302);
    // The folder and file name must be the ones the bundler uses for its own unfinished downloads,
    // or it would start from the beginning.
    temp_.write("app/tools/.tmp/yt-dlp_download.partial", body.substr(0, 30000));
    const auto path = ensure("yt-dlp");
    ASSERT_TRUE(path);
    // Equality with the full body shows that the rest was appended to the 30000 bytes already
    // there.
    EXPECT_EQ(readFile(*path), body);
    // 30000 bytes exist, at offsets 0 to 29999, so the next one wanted is 30000. The header has to
    // be sent again after the redirect, because the second address delivers the data.
    EXPECT_EQ(server_.requestsTo(kYtdlpPath + "yt-dlp_linux")[0].header("range"), "bytes=30000-");
    EXPECT_EQ(server_.requestsTo("/cdn/yt-dlp_linux")[0].header("range"), "bytes=30000-");
}

TEST_F(Bundler, FailedDownloadsInstallNothingAndSayWhy) {
    // Nothing has been published yet, so the server's answer is 404.
    auto [path, err] = ensureCapturing("yt-dlp");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] Error installing yt-dlp: HTTP 404 downloading " +
                       server_.url(kYtdlpPath + "yt-dlp_linux")),
              std::string::npos)
        << err;

    // A successful answer with no content. No checksum list is served either, yet the message is
    // about the empty file, so the size is checked before the checksum.
    server_.serve(kYtdlpPath + "yt-dlp_linux", "");
    std::tie(path, err) = ensureCapturing("yt-dlp");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] Downloaded file is empty: " +
                       (app_ / "tools" / ".tmp" / "yt-dlp_download").string()),
              std::string::npos)
        << err;

    // No download address exists for this pair, so the install ends before a request is made.
    bundler_.setPlatform({"windows", "arm64"});
    std::tie(path, err) = ensureCapturing("ffmpeg");
    EXPECT_FALSE(path);
    EXPECT_NE(err.find("[ToolBundler] No download URL for ffmpeg on windows/arm64"),
              std::string::npos);
}

TEST_F(Bundler, UpdateCheckComparesWithoutTheLeadingV) {
    // The installed program prints the leading v itself, so it has to be dropped on both sides:
    // the first tag lacks it, the second has it, and the third has spaces around it.
    publishYtdlp(script("echo v2024.08.06"));
    ASSERT_TRUE(ensure("yt-dlp"));
    const std::pair<const char*, bool> cases[] = {
        {"2024.08.06", false},
        {"v2024.08.06", false},
        {" 2024.08.06 ", false},
        {"2024.09.01", true},
    };
    for (auto [tag, update] : cases) {
        // Replaces the previous tag, while the installed tool stays the same throughout the loop.
        publishRelease("yt-dlp/yt-dlp", tag);
        EXPECT_EQ(runAwaitable(bundler_.isUpdateAvailable("yt-dlp")), update) << tag;
    }
    const auto latest = server_.requestsTo("/api/repos/yt-dlp/yt-dlp/releases/latest");
    ASSERT_FALSE(latest.empty());
    EXPECT_EQ(latest[0].header("accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(latest[0].header("user-agent"), "Zephrahold-ToolBundler");

    server_.set("/api/repos/yt-dlp/yt-dlp/releases/latest",
                LoopbackRoute{500, "oops", {}, true, false, {}, "", {}});
    // A server error means that the latest version is unknown, and the update check then says no
    // instead of failing.
    EXPECT_EQ(runAwaitable(bundler_.getLatestVersion("yt-dlp")), std::nullopt);
    EXPECT_FALSE(runAwaitable(bundler_.isUpdateAvailable("yt-dlp")));
    // Delivered as a successful answer, so the failure arises in the JSON parser. It is logged and
    // likewise gives no version.
    server_.serve("/api/repos/yt-dlp/yt-dlp/releases/latest", "{not json");
    testing::internal::CaptureStderr();
    EXPECT_EQ(runAwaitable(bundler_.getLatestVersion("yt-dlp")), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[ToolBundler] Failed to check latest version for yt-dlp: "),
              std::string::npos);
}

TEST_F(Bundler, ToolInfoSaysWhereEachToolIsFound) {
    // A private PATH: `which` and a system yt-dlp whose version output has two lines.
    const auto bin = temp_.path() / "bin";
    fs::create_directories(bin);
    // PATH is about to hold this folder alone, so `which` must be linked into it for lookups to
    // work. findExecutable has to run before PATH is replaced.
    fs::create_symlink(findExecutable("which"), bin / "which");
    // Two lines of output are not taken as a version, hence the null for yt-dlp in the expected
    // text.
    const auto ytdlp = temp_.write("bin/yt-dlp", script("echo 1.0; echo extra"));
    ::chmod(ytdlp.c_str(), 0755);
    const auto ffmpeg = temp_.write("bin/ffmpeg", script("echo 'ffmpeg version 6.0 Copyright'"));
    ::chmod(ffmpeg.c_str(), 0755);
    ScopedEnv path("PATH", bin.string());

    const auto all = runAwaitable(bundler_.getAllToolInfo());
    // The exact text fixes the order of the tools and of their members. A missing tool keeps its
    // entry, with null for path and version.
    EXPECT_EQ(toJson(all), R"({"ffmpeg":{"path":")" + ffmpeg.string() +
                               R"(","version":"6.0","source":"system","updateAvailable":false},)"
                               R"("yt-dlp":{"path":")" +
                               ytdlp.string() +
                               R"(","version":null,"source":"system","updateAvailable":false},)"
                               R"("whisper":{"path":null,"version":null,"source":"missing",)"
                               R"("updateAvailable":false}})");
    EXPECT_TRUE(server_.requests().empty()) << "tools outside the tools folder are never checked";

    // A file with the .bin suffix in the tools folder also counts as the tool. Its content is no
    // program, so the path is reported but the version stays null.
    temp_.write("app/tools/whisper.bin", "x");
    const auto info = runAwaitable(bundler_.getToolInfo("whisper"));
    EXPECT_EQ(info.at("source"), "bundled");
    EXPECT_EQ(info.at("path").as_string(), (app_ / "tools" / "whisper.bin").string());
    EXPECT_EQ(info.at("version"), nullptr);
}

TEST(ToolBundlerSearch, FindsTheExecutableInAnExtraction) {
    TempDir dir;
    // Two files share the name, so the result shows whether the sub-path takes precedence over the
    // search.
    dir.write("x/pkg/bin/ffmpeg", "at the sub-path");
    dir.write("x/other/ffmpeg", "elsewhere");
    EXPECT_EQ(ToolBundler::_findFileInExtraction(dir.path() / "x", "pkg/bin/ffmpeg", "ffmpeg"),
              dir.path() / "x" / "pkg" / "bin" / "ffmpeg");
    // Nothing exists at this sub-path, so the search through the whole folder finds the other
    // file.
    EXPECT_EQ(ToolBundler::_findFileInExtraction(dir.path() / "x", "nope/ffmpeg", "ffmpeg"),
              dir.path() / "x" / "other" / "ffmpeg");
    dir.write("y/deep/er/whisper_cli", "cli");
    // An empty sub-path goes straight to the search, which reaches nested folders and accepts
    // whisper_cli for whisper.
    EXPECT_EQ(ToolBundler::_findFileInExtraction(dir.path() / "y", "", "whisper"),
              dir.path() / "y" / "deep" / "er" / "whisper_cli");
    // A link named like the tool is never taken (it could point anywhere).
    fs::create_directories(dir.path() / "z");
    // The sub-path passed below names the link itself and the search would come upon it too, so
    // both ways must turn it down. Its target exists, so a check that follows links would accept
    // it.
    fs::create_symlink("/bin/sh", dir.path() / "z" / "whisper");
    EXPECT_EQ(ToolBundler::_findFileInExtraction(dir.path() / "z", "whisper", "whisper"),
              std::nullopt);
}
