// Byte sizes for people, trimming, UTF-8 validity and the confinement of media paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "server/media_paths.h"
#include "support/temp_dir.h"

using namespace zephra;
namespace fs = std::filesystem;

// Feeds tables of inputs to the text helpers and to confineMediaPath and compares the answers with
// exact strings or a refusal. The size, trimming and case tests are plain calls, while the path
// test first builds a real folder tree with symbolic links, since its outcome depends on what is
// on disk. The tests share no state. In the size table the unit is picked before rounding, so
// 1048575 bytes, one short of a megabyte, reads 1024.0 KB.
TEST(HumanSize, Table) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1075, "1.0 KB"},
        {1280, "1.3 KB"},  // exactly 1.25: the half goes up
        {1126, "1.1 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {524288000, "500.0 MB"},
        {629145600, "600.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5368709120ull, "5.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
}

TEST(Text, TrimAndUtf8) {
    EXPECT_EQ(trimText("  a b \t\r\n"), "a b");
    EXPECT_EQ(trimText("\xC2\xA0\xE2\x80\x83x\xEF\xBB\xBF"), "x");  // NBSP, em space, BOM
    EXPECT_EQ(trimText("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trimText("   "), "");
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"));
    // In order: a byte UTF-8 has no use for, a lead byte with nothing after it, an overlong slash,
    // a surrogate (U+D800), a code point past U+10FFFF and a three-byte sequence cut after two.
    for (const char* bad :
         {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x9C"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
    EXPECT_EQ(toLowerAscii("Content-Disposition \xC3\x89"), "content-disposition \xC3\x89");
}

TEST(Text, UnicodeCase) {
    const std::pair<std::string, std::string> pairs[] = {
        {"ascii mixed 123", "ASCII MIXED 123"},
        {"café crème", "CAFÉ CRÈME"},
        {"журнал ελλάδα", "ЖУРНАЛ ΕΛΛΆΔΑ"},
        {"😀 日本", "😀 日本"},
    };
    for (const auto& [lower, upper] : pairs) {
        EXPECT_EQ(toLowerText(upper), lower);
        EXPECT_EQ(toUpperText(lower), upper);
    }
    EXPECT_EQ(toLowerText("Mixed Ünïcode"), "mixed ünïcode");
    // Bytes that are not UTF-8 are kept; only ASCII letters change.
    EXPECT_EQ(toLowerText("AB\xFF\xC3"), "ab\xFF\xC3");
    EXPECT_EQ(toUpperText("ab\xFF"), "AB\xFF");
}

TEST(MediaPaths, ConfinementTable) {
    test::TempDir dir;
    const fs::path media = dir.path() / "MEDIA";
    fs::create_directories(media / "IDEA" / "original");
    fs::create_directories(dir.path() / "outside");
    fs::create_symlink(dir.path() / "outside", media / "escape");
    // Unlike escape, this link ends inside media, so paths through it are accepted, and the answer
    // keeps the spelling alias/original instead of the link's target.
    fs::create_symlink(media / "IDEA", media / "alias");
    struct Case {
        const char* relative;
        const char* result;  // relative to media, or nullptr when refused
    };
    const Case cases[] = {
        {"IDEA", "IDEA"},
        {"IDEA/original/clip.mp4", "IDEA/original/clip.mp4"},
        {"New Idea/original", "New Idea/original"},
        {"a/../IDEA", "IDEA"},
        {"./IDEA/", "IDEA"},
        {"alias/original", "alias/original"},
        {".", nullptr},
        {"", nullptr},
        {"..", nullptr},
        {"../x", nullptr},
        {"IDEA/../..", nullptr},
        {"/etc/passwd", nullptr},
        {"escape/file", nullptr},
        {"escape", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = confineMediaPath(media, c.relative);
        if (!c.result) {
            // The message is evaluated only when the check fails, so got is not dereferenced while
            // empty.
            EXPECT_FALSE(got) << c.relative << " gave " << got->string();
        } else {
            ASSERT_TRUE(got) << c.relative;
            EXPECT_EQ(*got, media / c.result) << c.relative;
        }
    }
    // The explicit length 6 keeps the NUL and the x in the string; built from the bare literal it
    // would end at IDEA, which the table accepts.
    EXPECT_FALSE(confineMediaPath(media, std::string("IDEA\0x", 6)));
}
