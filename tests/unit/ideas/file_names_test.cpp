// Draft file names: from titles, the bare-name rule and the numbering of taken names.
#include <gtest/gtest.h>

#include "core/text.h"
#include "ideas/file_names.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Unusable characters go before runs of blanks are joined: "a ! b" first loses the "!" and then
// its two blanks become one underscore, giving A_B.md. Dots and slashes go the same way, so a
// title cannot form a path. A title with nothing usable still yields ".md".
TEST(FileNames, TitleToFilename) {
    const std::pair<std::string, std::string> cases[] = {
        {"My big idea!", "MY_BIG_IDEA.md"},
        {"Caf\xC3\xA9  au lait", "CAF_AU_LAIT.md"},
        {"!!!", ".md"},
        {"", ".md"},
        {" padded ", "_PADDED_.md"},
        {"a ! b", "A_B.md"},
        {"tab\tand\nnewline", "TAB_AND_NEWLINE.md"},
        {"no\xC2\xA0"
         "break",
         "NO_BREAK.md"},
        {"x/../../etc", "XETC.md"},
        {"v2.0 release", "V20_RELEASE.md"},
        {"\xF0\x9F\x92\xA1 idea", "_IDEA.md"},
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(titleToFilename(title), name) << title;
}

TEST(FileNames, BareNameRule) {
    TempDir dir;
    const fs::path drafts = dir.path() / "DRAFTS";
    fs::create_directories(drafts);
    fs::create_directories(dir.path() / "outside");
    // The link has a harmless bare name, so only resolving it shows that it leaves the folder.
    fs::create_symlink(dir.path() / "outside", drafts / "escape.md");
    // None of the accepted files exists, so the rule judges the name and not the presence of a
    // file. "..md" passes because it only begins like the parent folder. The name with a zero byte
    // is built with its length, as the literal would otherwise end at "a".
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"IDEA.md", true},
        {"notes.txt", true},
        {"..md", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.md", false},
        {"sub/x.md", false},
        {"/etc/passwd", false},
        {"x.md/", false},
        {std::string("a\0b.md", 6), false},
        {"escape.md", false},  // a link leading out of the folder
    };
    for (const auto& c : cases) {
        auto path = bareFilePath(drafts, c.name);
        EXPECT_EQ(path.has_value(), c.ok) << c.name;
        if (path) {
            EXPECT_EQ(path->parent_path(), drafts) << c.name;
        }
    }
}

// Repeated .md endings are all removed before the number is added, while another extension stays
// part of the name.
TEST(FileNames, Numbering) {
    EXPECT_EQ(numberedName("IDEA.md", 1), "IDEA_1.md");
    EXPECT_EQ(numberedName("x.md.md", 3), "x_3.md");
    EXPECT_EQ(numberedName("notes.txt", 2), "notes.txt_2.md");

    TempDir dir;
    EXPECT_EQ(firstFreeName(dir.path(), "IDEA.md"), "IDEA.md");
    dir.write("IDEA.md", "");
    dir.write("IDEA_1.md", "");
    EXPECT_EQ(firstFreeName(dir.path(), "IDEA.md"), "IDEA_2.md");
    fs::create_directories(dir.path() / "IDEA_2.md");  // a folder takes the name too
    EXPECT_EQ(firstFreeName(dir.path(), "IDEA.md"), "IDEA_3.md");
}

TEST(FileNames, NamesAreCutToTheFileNameLimit) {
    // 252 letters and the 3 bytes of ".md" make exactly 255.
    const std::string longTitle(400, 'w');
    const std::string fromTitle = titleToFilename(longTitle);
    EXPECT_EQ(fromTitle, std::string(252, 'W') + ".md");

    const std::string draft = std::string(252, 'A') + ".md";  // 255 bytes
    // "_7.md" takes 5 bytes, so the stem shrinks from 252 to 250 to stay at 255.
    EXPECT_EQ(numberedName(draft, 7), std::string(250, 'A') + "_7.md");
    std::string letters = "x";
    // One letter and 84 characters of 3 bytes each. "_12.md" leaves 249 bytes for the stem, and a
    // plain cut there would split a character, since 248 is not a multiple of 3.
    for (int i = 0; i < 84; ++i) letters += "\xE6\x84\x8F";  // 253 bytes
    const std::string numbered = numberedName(letters + ".md", 12);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_TRUE(zephra::isValidUtf8(numbered));
    EXPECT_EQ(numbered.substr(numbered.size() - 6), "_12.md");

    // Packages: the short form as before; a long name gets a hash that keeps two drafts apart.
    EXPECT_EQ(packageName("IDEA.md"), "PKG_IDEA.md");
    // Differs from the other draft only in the last byte of the stem, which a simple cut to make
    // room for "PKG_" would remove, giving both the same package.
    const std::string twin = std::string(251, 'A') + "B.md";
    const std::string p1 = packageName(draft);
    const std::string p2 = packageName(twin);
    EXPECT_LE(p1.size(), 255u);
    EXPECT_EQ(p1.rfind("PKG_AAAA", 0), 0u);
    EXPECT_EQ(p1.substr(p1.size() - 3), ".md");
    EXPECT_NE(p1, p2);
    EXPECT_EQ(packageName(draft), p1);  // the same draft always has the same package

    // The bare-name rule refuses client names past the limit.
    TempDir dir;
    EXPECT_TRUE(bareFilePath(dir.path(), draft).has_value());
    // One byte more, 256, is refused.
    EXPECT_FALSE(bareFilePath(dir.path(), "A" + draft).has_value());
}

}  // namespace
