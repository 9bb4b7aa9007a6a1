// Cutting a program's output to a number of characters: whole UTF-8 characters, and bytes that
// are not UTF-8 counted one each so such output is still cut.
#include <gtest/gtest.h>

#include "tools/tool_output.h"

using namespace zephra;

TEST(ToolOutput, FirstCharactersAndCount) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string first;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 3, "", 0},
        {"abcdef", 3, "abc", 6},
        {"ab", 5, "ab", 2},
        {"é€😀x", 3, "é€😀", 4},
        {"é€😀x", 2, "é€", 4},
        // Stray continuation bytes and invalid lead bytes are characters of their own.
        {"\x80\x80\x80\x80", 2, "\x80\x80", 4},
        {"\xff\xfe\xfd", 1, "\xff", 3},
        // A lead byte followed by fewer continuation bytes than it announces.
        {"\xe2\x82"
         "ab",
         2,
         "\xe2\x82"
         "a",
         3},
        {"a\xc3", 5, "a\xc3", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstCharacters(c.text, c.n), c.first) << c.text;
        EXPECT_EQ(characterCount(c.text), c.count) << c.text;
    }
    // A long run of non-UTF-8 output is cut, not quoted whole.
    EXPECT_EQ(firstCharacters(std::string(2000, '\x9f'), 500).size(), 500u);
}
