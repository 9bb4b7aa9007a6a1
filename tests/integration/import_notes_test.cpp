// Importing other tools' exports through a real server: the drafts and media that result, the
// per-file report, names that are taken, the history and the refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/archive_io.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "support/multipart_body.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The same value goes into the body and into the Content-Type header; if the two differed, the
// server could not split the body into its parts.
const std::string kBoundary = "----zephraImportBoundary42";

// Posts one file as a multipart form. An empty format leaves the field out altogether, so the
// server has to choose the format itself; a given one is sent ahead of the file. Passing false for
// withToken is how the 401 case is made.
HttpAnswer importFile(const ServerProcess& server, const std::string& name,
                      const std::string& bytes, const std::string& format = "",
                      bool withToken = true) {
    std::vector<FormPart> parts;
    if (!format.empty()) parts.push_back(formField("format", format));
    parts.push_back(formFile("file", name, bytes));
    return server.request({"POST",
                           "/api/import/notes",
                           multipartBody(kBoundary, parts),
                           {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}}},
                          withToken);
}

// Builds the archive on disk, because the writer takes a path, and returns its bytes. finish() has
// to come before the read, since a zip is completed by the directory at its end. The temporary
// folder lives until the return, so the bytes are read while the file still exists. Member names
// are passed on as given, including ones that climb out with "..".
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members) {
    TempDir dir;
    const fs::path zip = dir.path() / "x.zip";
    zephra::backup::ArchiveWriter w(zip, zephra::backup::ArchiveFormat::zip);
    for (const auto& [name, bytes] : members) w.addBytes(name, bytes);
    w.finish();
    return zephra::readFile(zip);
}

// as_string() throws when the value is of another kind, so an answer with the wrong type fails the
// calling test.
std::string str(const json::value& v) {
    return std::string(v.as_string());
}

// source -> draft or reason
std::map<std::string, std::string> report(const json::value& answer, const char* key) {
    // Entries without the key are left out, so "draft" yields the imported files and "reason" the
    // refused ones. Callers look up with at(), which throws if the expected source is absent. If a
    // source came twice, the later entry would win.
    std::map<std::string, std::string> out;
    for (const auto& f : answer.at("files").as_array()) {
        if (f.as_object().contains(key)) out[str(f.at("source"))] = str(f.at(key));
    }
    return out;
}

}  // namespace

TEST(ImportNotes, AMarkdownZipBecomesDraftsWithMediaHistoryAndAReport) {
    ServerProcess server;
    // This draft takes the name IDEA.md first, which is why the imported note with the same title
    // has to become IDEA_1.md further down.
    ASSERT_EQ(server.post("/api/drafts/new", R"({"title": "Idea", "tags": ""})").status, 200u);
    const std::string before = zephra::readFile(server.appDir() / "DRAFTS" / "IDEA.md");
    // Five members: two good notes, a picture, a path that climbs out and a note with an unclosed
    // YAML list. The report counts the first two as imported and the last two as skipped; the
    // picture is in neither number, as it arrives as media of the note that embeds it.
    const std::string zip = zipOf({
        {"vault/Idea.md",
         "---\ntitle: Idea\ntags: [work, later]\ncreated: 2022-02-03\n---\n"
         "Link to [[Other]] and ![[sketch.png]].\n"},
        {"vault/media/sketch.png", "PNGDATA"},
        {"vault/Other.md", "# Other thing\ntext\n"},
        {"../../escape.md", "# Escape\n"},
        {"vault/broken.md", "---\ntitle: [oops\n---\n"},
    });
    const auto a = importFile(server, "vault.zip", zip);
    ASSERT_EQ(a.status, 200u) << a.body;
    const auto answer = a.json();
    EXPECT_EQ(str(answer.at("status")), "imported");
    EXPECT_EQ(str(answer.at("format")), "markdown");
    EXPECT_EQ(answer.at("imported").as_int64(), 2);
    EXPECT_EQ(answer.at("skipped").as_int64(), 2);
    const auto drafts = report(answer, "draft");
    EXPECT_EQ(drafts.at("vault/Idea.md"), "IDEA_1.md");
    // Other.md has no header, so its draft is named after the heading "Other thing" and not after
    // the file.
    EXPECT_EQ(drafts.at("vault/Other.md"), "OTHER_THING.md");
    const auto reasons = report(answer, "reason");
    EXPECT_EQ(reasons.at("../../escape.md"), "the path leads out of the archive's folder");
    EXPECT_NE(reasons.at("vault/broken.md").find("YAML"), std::string::npos);

    // The existing draft is untouched; the new one lists with its header and its media.
    EXPECT_EQ(zephra::readFile(server.appDir() / "DRAFTS" / "IDEA.md"), before);
    const auto list = server.get("/api/drafts").json().as_array();
    // Points into `list`, which therefore has to stay a named variable for as long as the pointer
    // is used.
    const json::object* imported = nullptr;
    for (const auto& d : list)
        if (str(d.at("filename")) == "IDEA_1.md") imported = &d.as_object();
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(str(imported->at("title")), "Idea");
    EXPECT_EQ(str(imported->at("date")), "2022-02-03");
    EXPECT_EQ(imported->at("tags"), (json::array{"work", "later"}));
    EXPECT_EQ(imported->at("media_count").as_int64(), 1);
    EXPECT_NE(str(imported->at("content")).find("[[Other]]"), std::string::npos);
    // The media folder follows the draft's final name, IDEA_1, and not the title.
    const auto media = server.get("/media/IDEA_1/original/sketch.png");
    EXPECT_EQ(media.status, 200u);
    EXPECT_EQ(media.body, "PNGDATA");
    EXPECT_FALSE(fs::exists(server.appDir() / "escape.md"));
    EXPECT_FALSE(fs::exists(server.appDir().parent_path() / "escape.md"));

    // The history saw the new draft.
    const auto history = server.get("/api/history?filename=IDEA_1.md");
    ASSERT_EQ(history.status, 200u) << history.body;
    EXPECT_FALSE(history.json().at("versions").as_array().empty()) << history.body;

    // Nothing of the upload is left in the application folder.
    for (const auto& e : fs::directory_iterator(server.appDir())) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find("import"), std::string::npos) << name;
    }
}

// Three imports go to one server in turn. The first two leave the format out and check which one
// the server found; the last names it.
TEST(ImportNotes, EnexAndKeepExportsAndOneTextFile) {
    ServerProcess server;
    const std::string enex =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-export><note><title>From the old "
        "app</title><content><![CDATA[<en-note><div>Hello <i>there</i></div></en-note>]]>"
        "</content><created>20191102T120000Z</created><tag>old</tag></note></en-export>";
    auto a = importFile(server, "export.enex", enex);
    ASSERT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(str(a.json().at("format")), "enex");
    // One export can hold many notes, so the source is the file name with the note's number and
    // title.
    EXPECT_EQ(report(a.json(), "draft").at("export.enex #1: From the old app"),
              "FROM_THE_OLD_APP.md");
    const std::string text = zephra::readFile(server.appDir() / "DRAFTS" / "FROM_THE_OLD_APP.md");
    EXPECT_NE(text.find("**Tags:** old"), std::string::npos) << text;
    // The <i> element has to come out as Markdown emphasis, under the draft's Notes heading.
    EXPECT_NE(text.find("## Notes\n\nHello *there*\n"), std::string::npos) << text;

    // The two raw strings join into one JSON text. The ticked list item must turn into "- [x]
    // tent".
    const std::string keep =
        zipOf({{"Takeout/Keep/List.json",
                R"({"title":"Packing","listContent":[{"text":"tent",)"
                R"("isChecked":true}],"createdTimestampUsec":1500000000000000})"}});
    a = importFile(server, "takeout.zip", keep);
    ASSERT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(str(a.json().at("format")), "keep");
    EXPECT_NE(zephra::readFile(server.appDir() / "DRAFTS" / "PACKING.md").find("- [x] tent"),
              std::string::npos);

    a = importFile(server, "note.txt", "Buy a kite\nthe red one\n", "text");
    ASSERT_EQ(a.status, 200u) << a.body;
    // The text has no title of its own: its first line, "Buy a kite", gives the file name.
    EXPECT_EQ(report(a.json(), "draft").at("note.txt"), "BUY_A_KITE.md");
}

TEST(ImportNotes, Refusals) {
    ServerProcess server;
    // An empty `error` means that the loop compares the status alone.
    struct Case {
        std::string name;
        HttpAnswer answer;
        unsigned status;
        std::string error;
    };
    // The requests run while this list is built, from top to bottom, so all the answers are in
    // before the loop checks the first. In the damaged zip, \x04 ends before the "g", which is no
    // hex digit.
    const std::vector<Case> cases = {
        {"not multipart",
         server.request(
             {"POST", "/api/import/notes", "{}", {{"Content-Type", "application/json"}}}),
         400, "Expected multipart/form-data"},
        {"unknown format", importFile(server, "a.md", "# A\n", "word"), 400,
         "Unknown format: word (auto, markdown, enex, keep or text)"},
        {"no file",
         server.request({"POST",
                         "/api/import/notes",
                         multipartBody(kBoundary, {formField("format", "auto")}),
                         {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}}}),
         400, "Missing required field: file"},
        {"damaged zip", importFile(server, "cut.zip", "PK\x03\x04garbage that is no zip"), 400, ""},
        {"no token", importFile(server, "a.md", "# A\n", "", false), 401, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.body;
        if (!c.error.empty()) {
            EXPECT_EQ(str(c.answer.json().at("error")), c.error) << c.name;
        }
    }
    // The damaged zip is found by its index, so a case inserted before it would shift this check.
    // The message begins at offset 10 because {"error":" is ten characters long; the text after
    // the fixed words is not compared.
    EXPECT_EQ(cases[3].answer.body.find("Cannot read the upload"), 10u) << cases[3].answer.body;
    // None of them made a draft.
    EXPECT_TRUE(server.get("/api/drafts").json().as_array().empty());
}
