// The tool bundler's routes on a real server, with releases served by a loopback host: tool
// information, installing a tool (and the resolver then finding it), errors, no bundler.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/tokens.h"
#include "support/loopback_http_server.h"
#include "support/server_process.h"
#include "tools/tool_bundler.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// The prefix starts with "/gh" because hostsConfig puts the download host there. Asset names are
// appended directly, so the trailing slash is needed.
const std::string kRelease = "/gh/yt-dlp/yt-dlp/releases/latest/download/";

// Both the download host and the API host are pointed at the loopback server, so an install needs
// no network. The "/gh" and "/api" prefixes must match the paths the tests serve.
std::string hostsConfig(const LoopbackHttpServer& releases) {
    return R"({"tools": {"github_url": ")" + releases.url("/gh") + R"(", "github_api_url": ")" +
           releases.url("/api") + R"("}})";
}

// The yt-dlp asset this machine's bundler asks for.
std::string ytdlpAsset() {
    // Both lookups are dereferenced, so yt-dlp must be a known source with a Linux asset for the
    // architecture the test runs on.
    return *zephra::toolAssetName(*zephra::findToolSource("yt-dlp"),
                                  {"linux", zephra::ToolBundler::currentArch()});
}

}  // namespace

TEST(ToolRoutes, InstallsAToolThatTheResolverThenFinds) {
    LoopbackHttpServer releases;
    // The stand-alone script prints its version. The last check expects that 2024.08.06, and since
    // the release tag served below is 2024.09.01, updateAvailable must be true.
    const std::string program = "#!/bin/sh\necho 2024.08.06\n";
    releases.serve(kRelease + ytdlpAsset(), program);
    // A sums line is the hash, two spaces and the asset name. The hash must be that of the served
    // bytes, or the install fails as in InstallErrors.
    releases.serve(kRelease + "SHA2-256SUMS", zephra::sha256Hex(program) + "  " + ytdlpAsset());
    releases.serve("/api/repos/yt-dlp/yt-dlp/releases/latest", R"({"tag_name": "2024.09.01"})");
    ServerProcess::Options options;
    options.configJson = hostsConfig(releases);
    ServerProcess server(options);

    const auto answer = server.post("/api/tools/install", R"({"tool": "yt-dlp"})");
    ASSERT_EQ(answer.status, 200u) << answer.body << server.console();
    const fs::path installed = server.appDir() / "tools" / "yt-dlp";
    // The body is compared as text, so the key order and the spacing are checked too.
    EXPECT_EQ(answer.body,
              R"({"tool":"yt-dlp","path":")" + installed.string() + R"(","installed":true})");
    EXPECT_NE(server.console().find("[ToolBundler] Installed yt-dlp -> " + installed.string()),
              std::string::npos);

    const auto tools = server.get("/api/tools").json();
    EXPECT_EQ(tools.at("yt-dlp"), true);
    EXPECT_EQ(tools.at("yt-dlp_source"), "bundled");

    // All three tools are listed although only yt-dlp was installed. A Boost.JSON object iterates
    // in insertion order, so the comparison of names also fixes their order.
    const auto bundled = server.get("/api/tools/bundled");
    ASSERT_EQ(bundled.status, 200u);
    const auto json = bundled.json();
    EXPECT_EQ(json.at("supported"), true);
    std::vector<std::string> names;
    for (const auto& kv : json.at("tools").as_object()) names.emplace_back(kv.key());
    EXPECT_EQ(names, (std::vector<std::string>{"ffmpeg", "yt-dlp", "whisper"}));
    EXPECT_EQ(boost::json::serialize(json.at("tools").at("yt-dlp")),
              R"({"path":")" + installed.string() +
                  R"(","version":"2024.08.06","source":"bundled","updateAvailable":true})");
}

TEST(ToolRoutes, InstallErrors) {
    LoopbackHttpServer releases;
    // The listed hash is that of "original", not of the script served here, so the download
    // succeeds and the checksum comparison must reject it.
    releases.serve(kRelease + ytdlpAsset(), "#!/bin/sh\necho tampered\n");
    releases.serve(kRelease + "SHA2-256SUMS", zephra::sha256Hex("original") + "  " + ytdlpAsset());
    ServerProcess::Options options;
    options.configJson = hostsConfig(releases);
    ServerProcess server(options);
    struct Case {
        std::string body;
        unsigned status;
        std::string answer;
    };
    // Only the yt-dlp case gets as far as a download; the others are refused for their body or the
    // tool name.
    const Case cases[] = {
        {"{}", 400, R"({"error":"Missing tool name"})"},
        {R"({"tool": "yt-dlp"})", 500, R"({"error":"Failed to install yt-dlp"})"},
        // Client mistakes (a plain 500 before).
        {R"({"tool": "curl"})", 400,
         R"({"error":"Invalid argument(s): Unknown tool \"curl\". Supported: ffmpeg, yt-dlp, whisper"})"},
        {R"({"tool": 3})", 400, R"({"error":"'tool' must be text"})"},
        {"", 400, R"({"error":"Invalid JSON body: the body is empty"})"},
    };
    for (const auto& c : cases) {
        const auto answer = server.post("/api/tools/install", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    // A rejected download must leave nothing at the final path, where the resolver would find it.
    EXPECT_FALSE(fs::exists(server.appDir() / "tools" / "yt-dlp"));
    EXPECT_NE(server.console().find("[ToolBundler] Checksum mismatch for yt-dlp"),
              std::string::npos);
    const std::pair<std::string, std::string> routes[] = {{"GET", "/api/tools/bundled"},
                                                          {"POST", "/api/tools/install"}};
    // The last argument, false, sends the request without the token. The install body is valid, so
    // the 401 can only come from the missing token.
    for (const auto& [method, path] : routes) {
        const auto answer = server.request({method, path, R"({"tool": "yt-dlp"})", {}}, false);
        EXPECT_EQ(answer.status, 401u) << path;
        EXPECT_EQ(answer.body, R"({"error":"Unauthorized"})") << path;
    }
}

TEST(ToolRoutes, WithoutABundler) {
    ServerProcess::Options options;
    // A number where text is required makes the bundler's start fail, but the server itself must
    // still come up and answer.
    options.configJson = R"({"tools": {"github_url": 5}})";
    ServerProcess server(options);
    EXPECT_NE(server.console().find(
                  "  [--] Tool bundler init failed: The setting tools.github_url must be text"),
              std::string::npos)
        << server.console();
    // Reading the state reports the lack of a bundler as plain data, while an install is refused
    // with 400 even for a known tool name.
    EXPECT_EQ(server.get("/api/tools/bundled").body, R"({"supported":false})");
    const auto answer = server.post("/api/tools/install", R"({"tool": "yt-dlp"})");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, R"({"error":"Tool bundling not supported on this platform"})");
}
