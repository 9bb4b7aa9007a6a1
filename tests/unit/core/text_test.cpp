// UTF-8 validation, trimming and the literal text operations.
#include <gtest/gtest.h>

#include "core/text.h"

using namespace zephra;

namespace {

// The row with a NUL passes its length of 6, as the literal would otherwise end at "nul"; a NUL
// byte is valid UTF-8.
TEST(Text, Utf8Validation) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii that is longer than eight bytes", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC euro", true},
        {"\xF0\x9F\x92\xA1", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3\x28", false},          // bad continuation
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
        {"abc\xE2\x82", false},  // truncated
        {std::string("nul\0ok", 6), true},
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(isValidUtf8(bytes), ok) << bytes;
}

// Unicode spaces of two and three bytes and a leading byte order mark are trimmed as well as ASCII
// ones, while a lone accented letter stays whole.
TEST(Text, Trim) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n", ""},
        {"x\r", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"", ""},
        {"\xEF\xBB\xBFtitle\xE2\x80\xA8", "title"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trimText(in), out) << in;
}

TEST(Text, SplitReplaceCount) {
    // A final newline yields a last empty line, and empty input yields one empty line, not an
    // empty list.
    EXPECT_EQ(splitLines("a\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
    EXPECT_EQ(splitLines(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(replaceAll("a.md.md", ".md", ""), "a");
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // third is left over.
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    // The third match starts at the second # of "###", so a deeper heading counts too.
    EXPECT_EQ(countOccurrences("## a\n## b\n###  c", "## "), 3u);
    EXPECT_EQ(countOccurrences("####", "##"), 2u);
}

}  // namespace
