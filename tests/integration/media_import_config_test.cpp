// Bulk import of draft files and the configuration routes, over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json_util.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so the comparisons below are exact. A file that
// can't be opened reads as "", the same as an empty one.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Directory iteration has no fixed order, so the names are sorted to make them comparable with a
// literal list. The sort is bytewise: capitals come before small letters, as in "Twice.md" before
// "notes.txt". Subfolders would show up by name, but their contents would not.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(MediaImport, WritesNewDraftsAndNeverOverwrites) {
    ServerProcess server;
    // Nothing here creates DRAFTS and ofstream makes no folders, so the test relies on the folder
    // being there once the server is up.
    const fs::path drafts = server.appDir() / "DRAFTS";
    std::ofstream(drafts / "Existing.md") << "# Old";
    // One request mixes good and unusable entries to show that a bad entry is skipped by itself
    // and does not fail the rest. Even a string, a number or null in place of an object is passed
    // over, while a filename or content of the wrong type inside an object refuses the request, as
    // the table below shows.
    auto a = server.post("/api/import", R"({"drafts":[
        {"filename":"A.md","content":"# A\nbody"},
        {"filename":"Existing.md","content":"# New"},
        {"filename":"B.md","content":""},
        {"filename":"","content":"no name"},
        {"content":"no name either"},
        {"filename":"C.md"},
        {"filename":"../escape.md","content":"x"},
        {"filename":"sub/x.md","content":"x"},
        {"filename":"..","content":"x"},
        {"filename":".","content":"x"},
        {"filename":"/tmp/abs.md","content":"x"},
        "not an object", 7, null,
        {"filename":"notes.txt","content":"plain"},
        {"filename":"Twice.md","content":"first"},
        {"filename":"Twice.md","content":"second"},
        {"filename":"caf\u00e9.md","content":"unicode \u2713"}
    ]})");
    ASSERT_EQ(a.status, 200u) << a.body;
    // The four are A.md, notes.txt, the first Twice.md and the accented name. Existing.md and the
    // second Twice.md are taken already, B.md has empty content, C.md has none, and the others
    // lack a plain file name.
    EXPECT_EQ(a.body, R"({"status":"imported","count":4})");
    // Comparing the whole listing also catches a file that should not have been written, such as
    // an empty B.md.
    EXPECT_EQ(listing(drafts), (std::vector<std::string>{"A.md", "Existing.md", "Twice.md",
                                                         "caf\xC3\xA9.md", "notes.txt"}));
    EXPECT_EQ(fileText(drafts / "A.md"), "# A\nbody");
    EXPECT_EQ(fileText(drafts / "Existing.md"), "# Old");
    // Entries are handled in order, and a file written by this same request already counts as
    // existing for the later ones.
    EXPECT_EQ(fileText(drafts / "Twice.md"), "first");
    // The JSON escapes arrive on disk as UTF-8: U+00E9 becomes C3 A9 and U+2713 becomes E2 9C 93.
    EXPECT_EQ(fileText(drafts / "caf\xC3\xA9.md"), "unicode \xE2\x9C\x93");
    // "../escape.md" would land one level above DRAFTS, where the listing can't see it.
    EXPECT_FALSE(fs::exists(server.appDir() / "escape.md"));

    struct Case {
        const char* body;
        unsigned status;
        const char* answer;
    };
    // A missing "drafts" counts as an empty list. The type errors name the place with its index,
    // as in 'drafts[0].filename'.
    const Case cases[] = {
        {R"({})", 200, R"({"status":"imported","count":0})"},
        {R"({"drafts":[]})", 200, R"({"status":"imported","count":0})"},
        // Values of the wrong type and bodies that are no JSON object are the client's mistake
        // (they answered a plain 500 before).
        {R"({"drafts":{"filename":"x.md"}})", 400, R"({"error":"'drafts' must be an array"})"},
        {R"({"drafts":[{"filename":5,"content":"x"}]})", 400,
         R"({"error":"'drafts[0].filename' must be text"})"},
        {R"({"drafts":[{"filename":"y.md","content":["x"]}]})", 400,
         R"({"error":"'drafts[0].content' must be text"})"},
        {R"([1,2])", 400, R"({"error":"Invalid JSON body: not a JSON object"})"},
        {R"(not json)", 400, R"({"error":"Invalid JSON body: syntax error"})"},
    };
    for (const auto& c : cases) {
        auto r = server.post("/api/import", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // The last argument leaves the token out. The body is valid, so the 401 can only come from the
    // missing login.
    EXPECT_EQ(server.post("/api/import", R"({"drafts":[]})", false).status, 401u);
}

TEST(ConfigRoutes, ServesTheSafeViewAndMergesUpdates) {
    ServerProcess::Options options;
    options.configJson =
        R"({"server":{"port":8004,"bind":"0.0.0.0","auth_token":"tok-0123456789"},)"
        R"("ai":{"provider":"openai","api_key":"sk-secret","model":"gpt"},)"
        R"("users":{"initial_admin_password":"hunter2","x":1}})";
    ServerProcess server(options);
    const std::string token = server.token();
    // The view drops the auth token and the initial admin password, replaces the API key by a
    // fixed mask and keeps the other keys. It is compared as text, so the order of the keys counts
    // too.
    auto view = server.get("/api/config");
    ASSERT_EQ(view.status, 200u);
    EXPECT_EQ(view.body, R"({"server":{"port":8004,"bind":"0.0.0.0"},)"
                         R"("ai":{"provider":"openai","api_key":"********","model":"gpt"},)"
                         R"("users":{"x":1}})");
    EXPECT_EQ(view.body.find("sk-secret"), std::string::npos);
    EXPECT_EQ(server.get("/api/config", false).status, 401u);

    // The mask sent back keeps the key; the token never changes; sections merge one level deep.
    auto up = server.post("/api/config", R"({"ai":{"api_key":"********","model":"gpt-4o"},)"
                                         R"("server":{"port":9001,"auth_token":"stolen"},)"
                                         R"("auto_summarize":true,"extra":1})");
    EXPECT_EQ(up.status, 200u);
    EXPECT_EQ(up.body, R"({"status":"updated"})");
    // Read from disk, not through the route, because the route would hide the very values that
    // have to survive. Parsed values are compared, so key order no longer matters.
    auto stored = zephra::parseJson(fileText(server.appDir() / "zephrahold_config.json"));
    // "bind" was not in the update and stays, the port changes, and the token sent along is
    // ignored.
    EXPECT_EQ(stored.at("server"),
              zephra::parseJson(R"({"port":9001,"bind":"0.0.0.0","auth_token":"tok-0123456789"})"));
    EXPECT_EQ(stored.at("ai"),
              zephra::parseJson(R"({"provider":"openai","api_key":"sk-secret","model":"gpt-4o"})"));
    // Top-level values that are not sections are stored as sent, even under a key such as "extra".
    EXPECT_EQ(stored.at("auto_summarize"), true);
    EXPECT_EQ(stored.at("extra"), 1);
    EXPECT_EQ(server.token(), token);

    struct Case {
        const char* body;
        unsigned status;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"server":"x"})", 400, R"({"error":"'server' must be an object"})"},
        {R"({"auto_transcribe":"yes"})", 400, R"({"error":"'auto_transcribe' must be a boolean"})"},
        {R"({"server":{"port":"80"}})", 400, R"({"error":"'server.port' must be an integer"})"},
        {R"([1])", 400, R"({"error":"Invalid JSON body: not a JSON object"})"},
        {R"({})", 200, R"({"status":"updated"})"},
    };
    // The file is compared with `stored` after the loop, so one refused row that wrote anything
    // would show. The accepted {} row has to leave the file alike as well.
    for (const auto& c : cases) {
        auto r = server.post("/api/config", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // A refused update changed nothing.
    EXPECT_EQ(zephra::parseJson(fileText(server.appDir() / "zephrahold_config.json")), stored);
    EXPECT_EQ(server.post("/api/config", R"({"auto_summarize":false})", false).status, 401u);
}
