// Draft operations over HTTP: create, save, trash, archive, promote and score, with their errors
// in the order they are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/time_format.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Takes the first ten characters of the local timestamp, the date part. The drafts' Date line is
// compared with it, so it has to come from local time as the server's does.
std::string today() {
    return zephra::localTimestampNow().substr(0, 10);
}

// Creates the missing parent folders first, since ofstream does not. Binary mode keeps each "\n"
// as one byte, and an existing file is replaced. The stream is a temporary that closes at the end
// of the statement, so the whole text is in the file before the next request reaches the server.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Follows a title into a file name and a heading. "  My big idea " loses its outer blanks, and the
// name becomes upper case with underscores, MY_BIG_IDEA.md. The same title again must not
// overwrite that draft, so it gets the suffix _1.
TEST(IdeaOperations, NewDraftsFromTheTemplate) {
    ServerProcess server;
    const fs::path drafts = server.appDir() / "DRAFTS";
    auto first = server.post("/api/drafts/new", R"({"title": "  My big idea ", "tags": "a, b"})");
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, R"({"status":"created","filename":"MY_BIG_IDEA.md"})");
    auto second = server.post("/api/drafts/new", R"({"title": "My big idea"})");
    EXPECT_EQ(second.body, R"({"status":"created","filename":"MY_BIG_IDEA_1.md"})");
    // Both drafts must begin alike, although only the first request sent tags: the Tags line stays
    // empty here because "a, b" is not filled in without a tags placeholder.
    for (const char* name : {"MY_BIG_IDEA.md", "MY_BIG_IDEA_1.md"}) {
        const std::string text = zephra::readFile(drafts / name);
        // With a start position of 0, rfind can only match at the very beginning, so this is a
        // prefix test. The rest of the template is left unchecked.
        EXPECT_EQ(text.rfind("# My big idea\n**Date:** " + today() +
                                 "\n**Status:** Draft\n"
                                 "**Tags:** \n\n## The Pitch\n*One sentence summary.*\n",
                             0),
                  0u)
            << text;
    }
    // A template file in the data directory is used instead, with its tags placeholder.
    writeText(server.appDir() / "000_TEMPLATE.md",
              "# [Idea Name]\n**Date:** 2026-01-05\n**Status:** [Draft/Review/Approved/Rejected]\n"
              "**Tags:** [comma, separated, tags]\n");
    // The same running server must pick up the new template. Its fixed date gives way to today's,
    // the bracketed status choice becomes Draft, and " x, y " is trimmed at the ends only.
    auto custom = server.post("/api/drafts/new", R"({"title": "Custom", "tags": " x, y "})");
    EXPECT_EQ(custom.body, R"({"status":"created","filename":"CUSTOM.md"})");
    EXPECT_EQ(zephra::readFile(drafts / "CUSTOM.md"),
              "# Custom\n**Date:** " + today() + "\n**Status:** Draft\n**Tags:** x, y\n");

    // A title of blanks only, an absent one and a null one all count as missing.
    for (const char* body : {R"({"title": "   "})", R"({})", R"({"title": null})"}) {
        auto a = server.post("/api/drafts/new", body);
        EXPECT_EQ(a.status, 400u) << body;
        EXPECT_EQ(a.body, R"({"error":"Missing title"})") << body;
    }
}

// Each save replaces the earlier content completely: saving "" over "# One\n" leaves an empty
// file, not an error. The name is used as sent, so notes.txt gets no .md added.
TEST(IdeaOperations, SaveWritesTheWholeFile) {
    ServerProcess server;
    const fs::path drafts = server.appDir() / "DRAFTS";
    auto a = server.post("/api/drafts/save", R"({"filename": "IDEA.md", "content": "# One\n"})");
    EXPECT_EQ(a.body, R"({"status":"saved","filename":"IDEA.md"})");
    EXPECT_EQ(zephra::readFile(drafts / "IDEA.md"), "# One\n");
    server.post("/api/drafts/save", R"({"filename": "IDEA.md", "content": ""})");
    EXPECT_EQ(zephra::readFile(drafts / "IDEA.md"), "");
    server.post("/api/drafts/save", R"({"filename": "notes.txt", "content": "t"})");
    EXPECT_EQ(zephra::readFile(drafts / "notes.txt"), "t");

    // An empty or null filename is treated as missing, whereas empty content was accepted above;
    // only content that is absent is refused.
    for (const char* body :
         {R"({"content": "x"})", R"({"filename": "A.md"})", R"({"filename": "", "content": "x"})",
          R"({"filename": null, "content": "x"})"}) {
        auto missing = server.post("/api/drafts/save", body);
        EXPECT_EQ(missing.status, 400u) << body;
        EXPECT_EQ(missing.body, R"({"error":"Missing filename or content"})") << body;
    }
}

// Real files are placed where the bad names would lead: from DRAFTS, "../x.md" reaches the x.md of
// the data directory. A route that followed the path would therefore find something to change or
// move, and the checks at the end would show it.
TEST(IdeaOperations, FileNamesMustBeBare) {
    ServerProcess server;
    const fs::path app = server.appDir();
    writeText(app / "x.md", "# outside\n**Status:** Review\n");
    writeText(app / "DRAFTS/sub/x.md", "# inside a sub-folder\n");
    // The second item is spliced in after the filename value, hence the leading comma. Save needs
    // its content there, or the request would be refused as incomplete before the name is judged.
    const std::pair<const char*, std::string> routes[] = {
        {"/api/drafts/save", R"(, "content": "overwritten")"},
        {"/api/drafts/delete", ""},
        {"/api/drafts/archive", ""},
        {"/api/drafts/promote", ""},
        {"/api/drafts/score", R"(, "ease": 1)"},
    };
    // Covers climbing out, a sub-folder, the two dot names and an absolute path, which would
    // replace the base folder altogether when joined with the / operator of std::filesystem.
    for (const char* name : {"../x.md", "sub/x.md", "..", ".", "/etc/passwd"}) {
        for (const auto& [route, extra] : routes) {
            const std::string body = std::string(R"({"filename": )") +
                                     zephra::toJson(boost::json::string(name)) + extra + "}";
            auto a = server.post(route, body);
            EXPECT_EQ(a.status, 400u) << route << " " << name;
            EXPECT_EQ(a.body, R"({"error":"Invalid filename"})") << route << " " << name;
        }
    }
    EXPECT_EQ(zephra::readFile(app / "x.md"), "# outside\n**Status:** Review\n");
    EXPECT_EQ(zephra::readFile(app / "DRAFTS/sub/x.md"), "# inside a sub-folder\n");
    EXPECT_FALSE(fs::exists(app / "PACKAGES/PKG_..md"));
    // is_empty throws when the folder does not exist, so this also relies on the server having
    // created _TRASH, which the test never does; the same goes for _ARCHIVE.
    EXPECT_TRUE(fs::is_empty(app / "_TRASH"));
    EXPECT_TRUE(fs::is_empty(app / "_ARCHIVE"));
}

// The order shows in "../NOPE.md": no such file exists, yet the answer is 400 and not 404, so the
// name is judged before the draft is looked up. Save is left out because it creates a file that is
// not there yet.
TEST(IdeaOperations, ErrorsInTheOrderChecked) {
    ServerProcess server;
    for (const char* route : {"/api/drafts/delete", "/api/drafts/archive", "/api/drafts/promote",
                              "/api/drafts/score"}) {
        const struct {
            const char* body;
            unsigned status;
            const char* answer;
        } cases[] = {
            {R"({})", 400, R"({"error":"Missing filename"})"},
            {R"({"filename": ""})", 400, R"({"error":"Missing filename"})"},
            {R"({"filename": "../NOPE.md"})", 400, R"({"error":"Invalid filename"})"},
            {R"({"filename": "NOPE.md"})", 404, R"({"error":"Draft not found"})"},
        };
        for (const auto& c : cases) {
            auto a = server.post(route, c.body);
            EXPECT_EQ(a.status, c.status) << route << " " << c.body;
            EXPECT_EQ(a.body, c.answer) << route << " " << c.body;
        }
        // A field of another JSON type, or a body that is no JSON object, is the client's
        // mistake (these answered a plain 500 before).
        const std::pair<const char*, const char*> refused[] = {
            {R"({"filename": 5})", R"({"error":"'filename' must be text"})"},
            {"[1]", R"({"error":"Invalid JSON body: not a JSON object"})"},
            {"not json", R"({"error":"Invalid JSON body: syntax error"})"},
        };
        for (const auto& [body, answer] : refused) {
            auto a = server.post(route, body);
            EXPECT_EQ(a.status, 400u) << route << " " << body;
            EXPECT_EQ(a.body, answer) << route << " " << body;
        }
    }
}

// A moved draft never overwrites an earlier one: with IDEA.md and IDEA_1.md taken in the trash, it
// lands in IDEA_2.md.
TEST(IdeaOperations, DeleteAndArchiveNumberTheTarget) {
    ServerProcess server;
    const fs::path app = server.appDir();
    writeText(app / "_TRASH/IDEA.md", "old 0");
    writeText(app / "_TRASH/IDEA_1.md", "old 1");
    writeText(app / "DRAFTS/IDEA.md", "mine");
    auto a = server.post("/api/drafts/delete", R"({"filename": "IDEA.md"})");
    EXPECT_EQ(a.status, 200u);
    // The reply gives the draft's own name, not the numbered one it now has in the trash.
    EXPECT_EQ(a.body, R"({"status":"trashed","filename":"IDEA.md"})");
    EXPECT_EQ(zephra::readFile(app / "_TRASH/IDEA_2.md"), "mine");
    EXPECT_EQ(zephra::readFile(app / "_TRASH/IDEA.md"), "old 0");
    EXPECT_FALSE(fs::exists(app / "DRAFTS/IDEA.md"));
    EXPECT_EQ(server.get("/api/drafts").body, "[]");

    writeText(app / "DRAFTS/KEEP.md", "keep");
    auto b = server.post("/api/drafts/archive", R"({"filename": "KEEP.md"})");
    EXPECT_EQ(b.body, R"({"status":"archived","filename":"KEEP.md"})");
    EXPECT_EQ(zephra::readFile(app / "_ARCHIVE/KEEP.md"), "keep");
    // Archiving the same name a second time applies the numbering to _ARCHIVE as well, giving
    // KEEP_1.md.
    writeText(app / "DRAFTS/KEEP.md", "again");
    server.post("/api/drafts/archive", R"({"filename": "KEEP.md"})");
    EXPECT_EQ(zephra::readFile(app / "_ARCHIVE/KEEP_1.md"), "again");
}

// Unlike delete and archive, promoting leaves the draft in place and overwrites an existing
// package instead of numbering the new one. The status line is changed in the draft too, so both
// files end up identical.
TEST(IdeaOperations, PromoteApprovesDraftAndPackage) {
    ServerProcess server;
    const fs::path app = server.appDir();
    writeText(app / "DRAFTS/IDEA.md", "# Idea\n**Status:** Review\n**Tags:** a\n");
    writeText(app / "PACKAGES/PKG_IDEA.md", "stale package");
    auto a = server.post("/api/drafts/promote", R"({"filename": "IDEA.md"})");
    EXPECT_EQ(a.body, R"({"status":"promoted","package":"PKG_IDEA.md"})");
    const std::string approved = "# Idea\n**Status:** Approved\n**Tags:** a\n";
    EXPECT_EQ(zephra::readFile(app / "DRAFTS/IDEA.md"), approved);
    EXPECT_EQ(zephra::readFile(app / "PACKAGES/PKG_IDEA.md"), approved);
    auto drafts = server.get("/api/drafts").json().as_array();
    // Stops the test here if the list is empty, since the next line indexes its first element.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].at("status"), "Approved");
    EXPECT_EQ(server.get("/api/packages").json().as_array()[0].at("filename"), "PKG_IDEA.md");
}

// Two calls on one file show that scores add up: a line whose field is not sent keeps what it had,
// be it a placeholder or an earlier score.
TEST(IdeaOperations, ScoreChangesOnlyTheSentLines) {
    ServerProcess server;
    const fs::path file = server.appDir() / "DRAFTS/IDEA.md";
    writeText(file,
              "## Scorecard\n*   **Ease to Create:** [0-10]\n*   **Profitability:** [0-10]\n"
              "*   **Personal Want:** [User Scored]\n*   **Viral Potential:** [0-10]\n"
              "*   **Utility:**\n## Action Items\n");
    // A null counts as not sent, so the Utility line stays bare while Ease to Create turns from
    // [0-10] into 8.
    auto a =
        server.post("/api/drafts/score", R"({"filename": "IDEA.md", "ease": 8, "utility": null})");
    EXPECT_EQ(a.body, R"({"status":"scored","filename":"IDEA.md"})");
    EXPECT_EQ(zephra::readFile(file),
              "## Scorecard\n*   **Ease to Create:** 8\n*   **Profitability:** [0-10]\n"
              "*   **Personal Want:** [User Scored]\n*   **Viral Potential:** [0-10]\n"
              "*   **Utility:**\n## Action Items\n");
    // Whole numbers, fractions and text are all written as they come. Ease is not sent this time
    // and keeps its 8, and the bare Utility line gains a space and the 7.
    server.post("/api/drafts/score",
                R"({"filename": "IDEA.md", "utility": 7, "personal_want": "lots", "viral": 7.5,
                    "profitability": 2})");
    EXPECT_EQ(zephra::readFile(file),
              "## Scorecard\n*   **Ease to Create:** 8\n*   **Profitability:** 2\n"
              "*   **Personal Want:** lots\n*   **Viral Potential:** 7.5\n"
              "*   **Utility:** 7\n## Action Items\n");
    // Scoring the same draft twice still counts as one scored draft.
    EXPECT_EQ(server.get("/api/stats").json().at("scored_count"), 1);
}

}  // namespace
