// Draft names at the file system's 255-byte limit: saving, importing, creating from a long title,
// promoting (the package name is longer than the draft's) and archiving twice (the second copy
// needs a number). Names that fit are kept; names the server makes are cut to fit, keeping whole
// characters, the extension and uniqueness; names a client sends that cannot fit are a 400.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/text.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

std::string saveBody(const std::string& name, const std::string& content) {
    return zephra::toJson(boost::json::object{{"filename", name}, {"content", content}});
}

std::string nameBody(const std::string& name) {
    return zephra::toJson(boost::json::object{{"filename", name}});
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void expectFits(const std::string& name, const std::string& what) {
    EXPECT_LE(name.size(), 255u) << what << ": " << name;
    EXPECT_TRUE(zephra::isValidUtf8(name)) << what;
    EXPECT_EQ(fs::path(name).extension(), ".md") << what << ": " << name;
}

// 255-byte draft names of plain ASCII, two-byte and three-byte letters, each with a twin of the
// same length that differs only in its last characters.
const std::vector<std::pair<std::string, std::string>>& longNamePairs() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {repeat("A", 252) + ".md", repeat("A", 251) + "Z.md"},
        {repeat("\xC3\xA9", 126) + ".md", repeat("\xC3\xA9", 125) + "ZZ.md"},
        {repeat("\xE6\x84\x8F", 84) + ".md", repeat("\xE6\x84\x8F", 83) + "ZZZ.md"},
    };
    return names;
}

std::vector<std::string> longNames() {
    std::vector<std::string> out;
    for (const auto& pair : longNamePairs()) out.push_back(pair.first);
    return out;
}

}  // namespace

TEST(LongNames, SaveAndImportAcceptNamesOf255Bytes) {
    ServerProcess server;
    const fs::path drafts = server.appDir() / "DRAFTS";
    for (const auto& name : longNames()) {
        ASSERT_EQ(name.size(), 255u);
        auto saved = server.post("/api/drafts/save", saveBody(name, "# One\n"));
        ASSERT_EQ(saved.status, 200u) << saved.body;
        auto again = server.post("/api/drafts/save", saveBody(name, "# Two\n"));
        ASSERT_EQ(again.status, 200u) << again.body;
        EXPECT_EQ(zephra::readFile(drafts / name), "# Two\n");
    }
    boost::json::array items;
    std::vector<std::string> imported;
    for (const auto& pair : longNamePairs()) {
        imported.push_back(pair.second);
        items.push_back(boost::json::object{{"filename", imported.back()}, {"content", "# Imp\n"}});
    }
    auto imp = server.post("/api/import", zephra::toJson(boost::json::object{{"drafts", items}}));
    ASSERT_EQ(imp.status, 200u) << imp.body;
    EXPECT_EQ(imp.json().at("count"), 3);
    for (const auto& name : imported) EXPECT_EQ(zephra::readFile(drafts / name), "# Imp\n");
    // Nothing but the drafts themselves: no temporary file survived.
    EXPECT_EQ(namesIn(drafts).size(), 6u);
}

TEST(LongNames, ClientNamesThatCannotFitAre400WithoutAServerPath) {
    ServerProcess server;
    const std::string names[] = {
        repeat("A", 253) + ".md",         // 256 bytes
        repeat("\xC3\xA9", 127) + ".md",  // 257 bytes, 130 characters
        repeat("B", 5000) + ".md",
    };
    for (const auto& name : names) {
        auto saved = server.post("/api/drafts/save", saveBody(name, "x"));
        EXPECT_EQ(saved.status, 400u) << saved.body;
        EXPECT_EQ(saved.body, R"({"error":"Invalid filename"})");
        for (const char* route : {"/api/drafts/delete", "/api/drafts/promote"}) {
            auto a = server.post(route, nameBody(name));
            EXPECT_EQ(a.status, 400u) << route << ": " << a.body;
            EXPECT_EQ(a.body.find(server.appDir().string()), std::string::npos);
        }
    }
    boost::json::array items{boost::json::object{{"filename", names[0]}, {"content", "x"}},
                             boost::json::object{{"filename", "SHORT.md"}, {"content", "y"}}};
    auto imp = server.post("/api/import", zephra::toJson(boost::json::object{{"drafts", items}}));
    ASSERT_EQ(imp.status, 200u) << imp.body;
    EXPECT_EQ(imp.json().at("count"),
              1);  // the name that cannot fit is skipped like other bad ones
    EXPECT_EQ(namesIn(server.appDir() / "DRAFTS"), std::vector<std::string>{"SHORT.md"});
}

TEST(LongNames, LongTitlesMakeNamesThatFitAndStayUnique) {
    ServerProcess server;
    const std::string title = repeat("word ", 120);  // 600 characters
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto a =
            server.post("/api/drafts/new", zephra::toJson(boost::json::object{{"title", title}}));
        ASSERT_EQ(a.status, 200u) << a.body;
        const std::string name(a.json().at("filename").as_string());
        expectFits(name, "new");
        EXPECT_EQ(name.rfind("WORD_WORD_", 0), 0u) << name;
        EXPECT_TRUE(fs::is_regular_file(server.appDir() / "DRAFTS" / name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);
}

TEST(LongNames, PromoteAndArchiveOfA255ByteDraftFit) {
    ServerProcess server;
    for (const auto& [name, twin] : longNamePairs()) {
        // Promote: the package name gets a prefix; two drafts that differ only at the end must
        // not share a package.
        for (const auto& n : {name, twin}) {
            ASSERT_EQ(server
                          .post("/api/drafts/save",
                                saveBody(n, std::string("# Long") + "\n**Status:** Draft\n"))
                          .status,
                      200u);
        }
        auto p1 = server.post("/api/drafts/promote", nameBody(name));
        auto p2 = server.post("/api/drafts/promote", nameBody(twin));
        ASSERT_EQ(p1.status, 200u) << p1.body;
        ASSERT_EQ(p2.status, 200u) << p2.body;
        const std::string pkg1(p1.json().at("package").as_string());
        const std::string pkg2(p2.json().at("package").as_string());
        expectFits(pkg1, "package");
        expectFits(pkg2, "package");
        EXPECT_EQ(pkg1.rfind("PKG_", 0), 0u);
        EXPECT_NE(pkg1, pkg2);
        EXPECT_TRUE(fs::is_regular_file(server.appDir() / "PACKAGES" / pkg1));
        EXPECT_TRUE(fs::is_regular_file(server.appDir() / "PACKAGES" / pkg2));
        // Promoting again rewrites the same package.
        auto p3 = server.post("/api/drafts/promote", nameBody(name));
        EXPECT_EQ(std::string(p3.json().at("package").as_string()), pkg1);

        // Archive the same name twice: the second copy is numbered within the limit.
        ASSERT_EQ(server.post("/api/drafts/archive", nameBody(name)).status, 200u);
        ASSERT_EQ(server.post("/api/drafts/save", saveBody(name, "again")).status, 200u);
        auto second = server.post("/api/drafts/archive", nameBody(name));
        ASSERT_EQ(second.status, 200u) << second.body;
    }
    const auto archived = namesIn(server.appDir() / "_ARCHIVE");
    EXPECT_EQ(archived.size(), 6u);
    for (const auto& n : archived) expectFits(n, "archived");
    EXPECT_EQ(namesIn(server.appDir() / "PACKAGES").size(), 6u);
}
