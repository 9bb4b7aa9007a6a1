// Finding external tools: bundle, application tools directory, then the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "tools/tool_resolver.h"

using namespace zephra;
using zephra::test::TempDir;

namespace {

// Sets an environment variable for the scope of a test.
class ScopedEnv {
  public:
    // Copies the old value into a string before changing anything, because setenv may invalidate
    // the pointer that getenv returned. A null value removes the variable for the scope instead of
    // setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back what the constructor found. A variable that did not exist is removed again, since
    // setting it to an empty string would be a different state.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Kept as a bare pointer, so the name must outlive the object; the string literals passed here
    // do.
    const char* name_;
    // Empty when the variable was not set at construction, which differs from holding an empty
    // string.
    std::optional<std::string> old_;
};

// Writes a tiny shell script and gives it mode 0755, so it counts as an executable for its owner
// and everyone else. Returns the full path in the form the resolver's answers are compared with.
std::string makeExecutable(const TempDir& dir, const std::string& rel) {
    auto p = dir.write(rel, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
}

}  // namespace

TEST(ToolResolver, BundleBeatsApplicationToolsAndNamesAreTriedInOrder) {
    TempDir dir;
    ToolResolver resolver(dir.path() / "app", dir.path() / "bundle-tools");
    EXPECT_EQ(resolver.appToolsDir(), dir.path() / "app" / "tools");

    // The files appear in reverse order of preference: .bin, then .exe, then the bare name. Each
    // newcomer must win over those already there, which proves the order; creating the bare name
    // first would hide the other two.
    auto appBin = makeExecutable(dir, "app/tools/ffmpeg.bin");
    EXPECT_EQ(resolver._findIn(dir.path() / "app" / "tools", "ffmpeg"), appBin);
    auto appExe = makeExecutable(dir, "app/tools/ffmpeg.exe");
    EXPECT_EQ(resolver._findIn(dir.path() / "app" / "tools", "ffmpeg"), appExe);
    auto appPlain = makeExecutable(dir, "app/tools/ffmpeg");
    EXPECT_EQ(resolver._findIn(dir.path() / "app" / "tools", "ffmpeg"), appPlain);

    ToolInfo bundled = resolver.checkTool("ffmpeg");
    EXPECT_TRUE(bundled.available);
    EXPECT_EQ(bundled.source, "bundled");
    EXPECT_EQ(bundled.path, appPlain);

    // The same resolver is asked again after this file appears, so an answer remembered from the
    // first check would fail here.
    auto pre = makeExecutable(dir, "bundle-tools/ffmpeg");
    ToolInfo preBundled = resolver.checkTool("ffmpeg");
    EXPECT_EQ(preBundled.source, "pre-bundled");
    EXPECT_EQ(preBundled.path, pre);
    EXPECT_EQ(resolver.findTool("ffmpeg"), pre);

    // A folder named like the tool is no tool.
    std::filesystem::create_directories(dir.path() / "bundle-tools" / "yt-dlp");
    EXPECT_EQ(resolver._findIn(dir.path() / "bundle-tools", "yt-dlp"), std::nullopt);
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_EQ(resolver._findIn(dir.path() / "no-such-dir", "ffmpeg"), std::nullopt);
}

TEST(ToolResolver, FindsProgramsOnThePathAndReportsMissingOnes) {
    TempDir dir;
    auto onPath = makeExecutable(dir, "bin/zephra-test-tool");
    // The temporary folder leads the PATH, while /usr/bin and /bin stay so that the which program
    // itself can still be found.
    ScopedEnv path("PATH", ((dir.path() / "bin").string() + ":/usr/bin:/bin").c_str());
    ToolResolver resolver(dir.path() / "app", dir.path() / "bundle-tools");
    ToolInfo info = resolver.checkTool("zephra-test-tool");
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.source, "system");
    EXPECT_EQ(info.path, onPath);

    ToolInfo missing = resolver.checkTool("zephra-no-such-tool");
    EXPECT_FALSE(missing.available);
    EXPECT_EQ(missing.source, "missing");
    EXPECT_EQ(missing.path, std::nullopt);
}

TEST(ToolResolver, FallsBackToKnownFoldersWhenWhichIsMissing) {
    TempDir dir;
    // No `which` on the PATH at all.
    ScopedEnv path("PATH", (dir.path() / "empty").string().c_str());
    // The per-user Python folders are looked up below HOME, so pointing it at the temporary folder
    // makes the files created below visible and keeps the real home out.
    ScopedEnv home("HOME", dir.path().string().c_str());
    ToolResolver resolver(dir.path() / "app", dir.path() / "bundle-tools");
    EXPECT_EQ(resolver._which("whisper"), std::nullopt);
    auto py311 = makeExecutable(dir, "Library/Python/3.11/bin/whisper");
    EXPECT_EQ(resolver._which("whisper"), py311);
    // With both versions present, 3.9 wins although 3.11 was there first, so the choice is not the
    // highest version number.
    auto py39 = makeExecutable(dir, "Library/Python/3.9/bin/whisper");
    EXPECT_EQ(resolver._which("whisper"), py39);
    ToolInfo info = resolver.checkTool("whisper");
    EXPECT_EQ(info.source, "system");
    EXPECT_EQ(info.path, py39);
}

TEST(ToolResolver, CheckMapHasEveryKeyInOrder) {
    TempDir dir;
    makeExecutable(dir, "app/tools/yt-dlp");
    ScopedEnv path("PATH", (dir.path() / "empty").string().c_str());
    ScopedEnv home("HOME", dir.path().string().c_str());
    ToolResolver resolver(dir.path() / "app", dir.path() / "bundle-tools");
    auto map = resolver.checkAllTools();
    std::vector<std::string> keys;
    // Collects the keys in the map's own order, so a reordered key fails the comparison just as a
    // lost one does.
    for (const auto& kv : map) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "ffmpeg_source", "yt-dlp", "yt-dlp_source",
                                              "whisper", "whisper_source"}));
    EXPECT_EQ(map["yt-dlp"], true);
    EXPECT_EQ(map["yt-dlp_source"], "bundled");
    // ffmpeg may exist in /usr/local/bin on some machines; without it, it is missing.
    if (!std::filesystem::exists("/usr/local/bin/ffmpeg") &&
        !std::filesystem::exists("/opt/homebrew/bin/ffmpeg")) {
        EXPECT_EQ(map["ffmpeg"], false);
        EXPECT_EQ(map["ffmpeg_source"], "missing");
    }
}
