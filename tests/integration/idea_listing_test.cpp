// Listings over HTTP: drafts, packages, clarification items, clarified text and statistics, with
// files changed on disk behind the server's back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_util.h"
#include "http/compression.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The names keep the order of the answer, so comparing the result with a list also checks how the
// listing is sorted. A record without a filename makes at() throw, which fails the test.
std::vector<std::string> filenames(const HttpAnswer& answer) {
    std::vector<std::string> out;
    // The parsed value is held in a local so that the array stays alive while the loop walks it.
    const boost::json::value records = answer.json();
    for (const auto& r : records.as_array()) {
        out.emplace_back(r.at("filename").as_string());
    }
    return out;
}

TEST(IdeaListing, DraftRecordsOverHttp) {
    ServerProcess server;
    const fs::path app = server.appDir();
    auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((app / rel).parent_path());
        std::ofstream(app / rel, std::ios::binary) << text;
    };
    // The tags hold an empty entry and a trailing comma, and both must be dropped: "ai, , tools ,"
    // becomes ["ai","tools"]. The number after Utility is what makes the draft count as scored.
    write("DRAFTS/MY_IDEA.md",
          "# My Idea\n**Date:** 2026-01-05\n**Status:** Review\n**Tags:** ai, , tools ,\n\n"
          "## Scorecard\n*   **Utility:** 7\n");
    // Neither the template nor a file with the ending in capitals is a draft. The expected answer
    // holds a single record, so either one showing up would fail the comparison.
    write("DRAFTS/000_TEMPLATE.md", "# template\n");
    write("DRAFTS/note.MD", "# no\n");
    // The two files lie in different sub-folders of the draft's media folder, and the expected
    // media_count of 2 takes in both.
    write("MEDIA/MY_IDEA/original/clip.mp4", "v");
    write("MEDIA/MY_IDEA/thumbnails/clip.jpg", "j");

    auto a = server.get("/api/drafts");
    ASSERT_EQ(a.status, 200u);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    // The doubled backslashes give the text as it looks inside JSON, where a line break is written
    // as \n, because it is compared with the raw answer.
    const std::string content =
        "# My Idea\\n**Date:** 2026-01-05\\n**Status:** Review\\n**Tags:** ai, , tools ,\\n\\n"
        "## Scorecard\\n*   **Utility:** 7\\n";
    // Comparing the raw text instead of parsed values also fixes the order of the keys and the
    // spacing.
    EXPECT_EQ(a.body, R"([{"filename":"MY_IDEA.md","title":"My Idea","status":"Review",)"
                      R"("tags":["ai","tools"],"date":"2026-01-05","has_scorecard":true,)"
                      R"("is_scored":true,"has_original_fragment":false,"is_uncertain":false,)"
                      R"("content":")" +
                          content + R"(","has_media":true,"media_count":2}])");

    // Added, changed and removed behind the server's back: visible at the next request.
    write("DRAFTS/B.md", "# B\n");
    write("DRAFTS/A.md", "# A\n");
    EXPECT_EQ(filenames(server.get("/api/drafts")),
              (std::vector<std::string>{"A.md", "B.md", "MY_IDEA.md"}));
    // Both versions are 4 bytes long, so a server that noticed changes by file size alone would
    // still answer with the title A.
    write("DRAFTS/A.md", "# Z\n");  // same size
    write("MEDIA/A/x.bin", "x");
    auto changed = server.get("/api/drafts").json().as_array();
    EXPECT_EQ(changed[0].at("title"), "Z");
    EXPECT_EQ(changed[0].at("media_count"), 1);
    fs::remove(app / "DRAFTS/B.md");
    fs::remove_all(app / "MEDIA/MY_IDEA/original");
    auto removed = server.get("/api/drafts").json().as_array();
    // With B.md gone, index 1 is MY_IDEA.md. Its count drops from 2 to 1 because the thumbnail is
    // still there.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1].at("media_count"), 1);

    // Packages list the template name too and count their own media folder.
    write("PACKAGES/000_TEMPLATE.md", "# t\n");
    write("PACKAGES/PKG_MY_IDEA.md", "# p\n");
    auto packages = server.get("/api/packages");
    EXPECT_EQ(filenames(packages), (std::vector<std::string>{"000_TEMPLATE.md", "PKG_MY_IDEA.md"}));
    // MEDIA/MY_IDEA still holds one thumbnail, so a count of 0 shows that the package does not
    // borrow the folder of the draft it is named after.
    EXPECT_EQ(packages.json().as_array()[1].at("media_count"), 0);

    // The same listing, compressed for clients that accept gzip.
    auto gz = server.request({"GET", "/api/drafts", "", {{"Accept-Encoding", "gzip"}}});
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    // The unpacked text is compared, not the compressed bytes, so the test does not depend on how
    // gzip packs them.
    EXPECT_EQ(zephra::http::gzipDecompress(gz.body), server.get("/api/drafts").body);
}

TEST(IdeaListing, ClarificationClarifiedAndStats) {
    ServerProcess server;
    const fs::path app = server.appDir();
    // Nothing has been written yet. The read routes must answer with empty values and zeros here,
    // not with an error.
    EXPECT_EQ(server.get("/api/clarification").body, "[]");
    EXPECT_EQ(server.get("/api/clarified").body, R"({"content":""})");
    EXPECT_EQ(server.get("/api/stats").body,
              R"({"total_drafts":0,"total_packages":0,"needs_clarification_count":0,)"
              R"("clarified_count":0,"scored_count":0,"unscored_count":0,)"
              R"("flagged_uncertain_count":0})");

    // Two open items, one of them indented and padded. The done item and the plain line are not
    // counted, which gives the 2 in the statistics below.
    std::ofstream(app / "NEEDCLARIFICATION.md")
        << "- [ ] first\n   - [ ]   second  \n- [x] done\ntext\n";
    // The expected clarified_count is 3 although there are just two heading lines: the "## " in
    // the middle of the second line counts as well.
    std::ofstream(app / "clarified.md") << "\n## one\n(Processed via Orrery)\n\n## two ## three\n";
    // The three drafts differ in what they count for. A has a number and is scored, B has no
    // scorecard but is flagged as uncertain, and C still has the [0-10] placeholder. That makes
    // one scored, two unscored and one flagged.
    std::ofstream(app / "DRAFTS/A.md") << "## Scorecard\n* **Utility:** 7\n";
    std::ofstream(app / "DRAFTS/B.md") << "UNCERTAIN INTERPRETATION\n";
    std::ofstream(app / "DRAFTS/C.md") << "## Scorecard\n* **Utility:** [0-10]\n";
    std::ofstream(app / "PACKAGES/PKG_A.md") << "x";

    EXPECT_EQ(server.get("/api/clarification").body, R"(["first","second"])");
    EXPECT_EQ(server.get("/api/clarified").json().at("content"),
              "\n## one\n(Processed via Orrery)\n\n## two ## three\n");
    EXPECT_EQ(server.get("/api/stats").body,
              R"({"total_drafts":3,"total_packages":1,"needs_clarification_count":2,)"
              R"("clarified_count":3,"scored_count":1,"unscored_count":2,)"
              R"("flagged_uncertain_count":1})");
}

TEST(IdeaListing, ReadRoutesNeedTheTokenAndAnswerHead) {
    ServerProcess server;
    for (const char* target : {"/api/mode", "/api/pairing/info", "/api/stats", "/api/drafts",
                               "/api/packages", "/api/clarification", "/api/clarified"}) {
        auto refused = server.get(target, false);
        EXPECT_EQ(refused.status, 401u) << target;
        EXPECT_EQ(refused.body, R"({"error":"Unauthorized"})") << target;
        // The token is given in the query alone, so this shows that the query is enough without
        // the header.
        EXPECT_EQ(server.get(std::string(target) + "?token=" + server.token(), false).status, 200u)
            << target;
        // HEAD must give the status of GET with no body on these routes too.
        auto head = server.request({"HEAD", target, "", {}});
        EXPECT_EQ(head.status, 200u) << target;
        EXPECT_EQ(head.body, "") << target;
    }
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
}

TEST(IdeaListing, ModeAndPairingInfo) {
    ServerProcess server;
    auto mode = server.get("/api/mode");
    // The expected text is built with the JSON library so that characters in the data directory's
    // path are escaped just as in the answer.
    EXPECT_EQ(mode.body, json::serialize(json::object{{"mode", "server"},
                                                      {"data_dir", server.appDir().string()}}));
    // The answer follows a changed mode at once.
    ASSERT_EQ(server.post("/api/config", R"({"mode":"client"})").status, 200u);
    EXPECT_EQ(
        server.get("/api/mode").body,
        json::serialize(json::object{{"mode", "client"}, {"data_dir", server.appDir().string()}}));

    auto info = server.get("/api/pairing/info");
    ASSERT_EQ(info.status, 200u);
    const auto o = info.json().as_object();
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    // The object keeps its keys in the order they were parsed, so this checks the order in the
    // answer as well as the names.
    EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "token", "name", "pairing_url"}));
    const std::string host(o.at("host").as_string());
    // The host depends on the machine, so it is checked just for being there and then used to
    // build the expected pairing address.
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(o.at("port").as_int64(), server.port());
    EXPECT_EQ(o.at("token").as_string(), server.token());
    EXPECT_EQ(o.at("name"), "Zephrahold");
    EXPECT_EQ(
        o.at("pairing_url").as_string(),
        "zephrahold://" + host + ":" + std::to_string(server.port()) + "?token=" + server.token());
}

}  // namespace
