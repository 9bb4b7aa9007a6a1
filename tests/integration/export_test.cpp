// Exports for other tools over real HTTP: the collection as a zip (Markdown files, media folders,
// a manifest with checksums; a status filter), and one draft as Markdown or a standalone page.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <map>

#include "backup/archive_io.h"
#include "backup/backup_manifest.h"
#include "core/json_util.h"
#include "support/multipart_body.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// An ASSERT in a helper leaves just the helper: if the save is refused, the failure is recorded
// and the caller carries on with its next line.
void save(const ServerProcess& s, const std::string& filename, const std::string& content) {
    auto a = s.request({"POST",
                        "/api/drafts/save",
                        json::serialize(json::object{{"filename", filename}, {"content", content}}),
                        {{"Content-Type", "application/json"}}});
    ASSERT_EQ(a.status, 200u) << a.body;
}

// Every member of a zip, by name.
std::map<std::string, std::string> unzip(const std::string& bytes, const fs::path& scratch) {
    // The name is the same on every call, so a second unzip into the same scratch folder replaces
    // the earlier archive. That is fine because the members have already been copied into the
    // returned map.
    const fs::path file = scratch / "export.zip";
    // The stream is a temporary that closes at the end of this statement. The archive must be
    // flushed to disk before the reader below opens it, so do not turn it into a named variable
    // that lives on.
    std::ofstream(file, std::ios::binary) << bytes;
    std::map<std::string, std::string> out;
    zephra::backup::ArchiveReader reader(file);
    // The loop ends when next() yields no further member. Each member's data arrives in pieces
    // that are appended in order, and if a name occurred twice the later member would replace the
    // earlier one in the map.
    while (auto m = reader.next()) {
        std::string data;
        reader.read([&](std::string_view piece) { data.append(piece); });
        out[m->name] = std::move(data);
    }
    return out;
}

// Computes the digest independently of the manifest under test and returns it as lower-case hex,
// the form the manifest entries are compared in.
std::string sha256(const std::string& s) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    // Two digits for each digest byte and one for the closing NUL that sodium_bin2hex writes: 32 *
    // 2 + 1 = 65.
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// The status line is what the status=approved filter has to match, although the query spells it in
// lower case. The accents and the kanji show whether the text passes through the archive and the
// page byte for byte.
const std::string kApproved = "# Été à Kyoto\n\n**Status:** Approved\n\nNotes 夏.\n";
// Holds markup in the heading, a script element and a javascript: link, next to plain emphasis
// that must still be rendered. Its status is Draft, so the approved filter has to leave it out.
const std::string kHostile =
    "# Careful <b>now</b>\n\n**Status:** Draft\n\n<script>alert(1)</script>\n\n"
    "[click](javascript:alert(2)) and *emphasis*.\n";

}  // namespace

// Every test starts with its own server holding two drafts of different status and one media file
// that belongs to the approved draft.
class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        save(server, "Ete_a_Kyoto.md", kApproved);
        save(server, "careful.md", kHostile);
        const std::string boundary = "----exportBoundary";
        // The idea field is the draft's file name without ".md". It ties the photo to that draft
        // and gives the folder MEDIA/Ete_a_Kyoto that the tests look in.
        auto up = server.request(
            {"POST",
             "/api/media/upload",
             multipartBody(boundary, {formField("idea", "Ete_a_Kyoto"),
                                      formFile("file", "photo.jpg", std::string(5000, 'p'))}),
             {{"Content-Type", "multipart/form-data; boundary=" + boundary}}});
        ASSERT_EQ(up.status, 200u) << up.body;
    }
    ServerProcess server;
    // Archives are unpacked here and not in the server's folder, where the first test fails on any
    // file with "export" in its name.
    TempDir scratch;
};

TEST_F(Export, TheCollectionComesAsMarkdownMediaAndAManifestThatChecksOut) {
    auto a = server.get("/api/export");
    ASSERT_EQ(a.status, 200u) << a.body.substr(0, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/zip");
    // rfind with position 0 is a prefix test; what follows the prefix in the file name is left
    // open.
    EXPECT_EQ(a.header("Content-Disposition").rfind("attachment; filename=\"zephrahold-export-", 0),
              0u);
    // The two drafts are counted, the photo is not.
    EXPECT_EQ(a.header("X-Export-Notes"), "2");
    auto files = unzip(a.body, scratch.path());
    EXPECT_EQ(files.at("DRAFTS/Ete_a_Kyoto.md"), kApproved);
    EXPECT_EQ(files.at("DRAFTS/careful.md"), kHostile);
    EXPECT_EQ(files.at("MEDIA/Ete_a_Kyoto/original/photo.jpg"), std::string(5000, 'p'));
    const auto manifest =
        zephra::backup::Manifest::fromJson(zephra::parseJson(files.at("manifest.json")));
    // The manifest does not list itself, so it has to go before the counts are compared.
    files.erase("manifest.json");
    // Together with the lookup of each path below, equal counts also catch a member that the
    // archive holds but the manifest leaves out.
    ASSERT_EQ(manifest.files.size(), files.size());
    for (const auto& f : manifest.files) {
        // This must stop the test on a missing path, since files[f.path] below would insert an
        // empty entry and compare against that.
        ASSERT_EQ(files.count(f.path), 1u) << f.path;
        EXPECT_EQ(f.size, files[f.path].size()) << f.path;
        EXPECT_EQ(f.sha256, sha256(files[f.path])) << f.path;
    }
    // Nothing of the export is left in the server's folders.
    for (const auto& e : fs::recursive_directory_iterator(server.appDir()))
        EXPECT_EQ(e.path().filename().string().find("export"), std::string::npos) << e.path();
}

TEST_F(Export, AStatusOrFolderFilterNarrowsTheExport) {
    auto approved = server.get("/api/export?status=approved");
    ASSERT_EQ(approved.status, 200u);
    auto files = unzip(approved.body, scratch.path());
    EXPECT_EQ(files.count("DRAFTS/Ete_a_Kyoto.md"), 1u);
    EXPECT_EQ(files.count("DRAFTS/careful.md"), 0u);
    // Media follows its draft through the filter.
    EXPECT_EQ(files.count("MEDIA/Ete_a_Kyoto/original/photo.jpg"), 1u);

    auto packages = server.get("/api/export?folders=packages");
    ASSERT_EQ(packages.status, 200u);
    // The manifest is not erased here as it was in the first test, so an export without any
    // package counts one member.
    EXPECT_EQ(unzip(packages.body, scratch.path()).size(), 1u) << "the manifest alone";

    auto bad = server.get("/api/export?folders=everything");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, R"({"error":"folders must be drafts, packages or all"})");
    EXPECT_EQ(server.get("/api/export", false).status, 401u);
}

TEST_F(Export, OneDraftAsMarkdownOrAPageThatRunsNothing) {
    auto md = server.get("/api/export/draft?filename=careful.md");
    ASSERT_EQ(md.status, 200u);
    EXPECT_EQ(md.body, kHostile);
    EXPECT_EQ(md.header("Content-Type"), "text/markdown; charset=utf-8");
    // The name is given twice, plain and in the UTF-8 form; for an ASCII name both read the same.
    EXPECT_EQ(md.header("Content-Disposition"),
              "attachment; filename=\"careful.md\"; filename*=UTF-8''careful.md");

    auto page = server.get("/api/export/draft?filename=careful.md&format=html");
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>Careful &lt;b&gt;now&lt;/b&gt;</title>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<em>emphasis</em>"), std::string::npos);
    // The tag is searched without its closing bracket, so a script element with attributes would
    // be found too.
    EXPECT_EQ(page.body.find("<script"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("javascript:"), std::string::npos) << page.body;

    auto utf8 = server.get("/api/export/draft?filename=Ete_a_Kyoto.md&format=html");
    EXPECT_NE(utf8.body.find("<h1>Été à Kyoto</h1>"), std::string::npos) << utf8.body;

    // The encoded slash in the second target makes it ../zephrahold_config.json, a name that is
    // refused with 400. A well-formed name without a file gives 404. In the last target the draft
    // exists and the format is what is wrong.
    const std::vector<std::pair<std::string, unsigned>> refused = {
        {"/api/export/draft", 400},
        {"/api/export/draft?filename=..%2Fzephrahold_config.json", 400},
        {"/api/export/draft?filename=missing.md", 404},
        {"/api/export/draft?filename=careful.md&format=pdf", 400},
    };
    for (const auto& [target, status] : refused)
        EXPECT_EQ(server.get(target).status, status) << target;
}
