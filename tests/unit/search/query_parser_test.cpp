// The query language: what people type becomes a quoted FTS5 expression, and nothing they type
// (operators, column filters, brackets, quotes) reaches the index as syntax.
#include <gtest/gtest.h>

#include "search/query_parser.h"

using namespace zephra::search;

namespace {

// A query as typed and the exact FTS5 expression it must become.
struct Translation {
    const char* input;
    const char* match;
};

class Translates : public ::testing::TestWithParam<Translation> {};

TEST_P(Translates, ToQuotedExpression) {
    EXPECT_EQ(parseQuery(GetParam().input).match, GetParam().match) << GetParam().input;
}

// Wanted terms are joined with AND inside one pair of parentheses, and each excluded term follows
// as its own NOT. A minus counts only at the start of a term and a star only at its end, so e-mail
// and fo*o stay whole, while gard*** becomes a single prefix. A quote ends the word before it even
// without a space: a"b c"d gives three terms. The last literal is split because a hex escape would
// otherwise swallow the letter d or e after it.
INSTANTIATE_TEST_SUITE_P(
    Queries, Translates,
    ::testing::Values(
        // words, phrases, prefixes, exclusions
        Translation{"garden", R"q(("garden"))q"},
        Translation{"  garden   shed ", R"q(("garden" AND "shed"))q"},
        Translation{R"("rain barrel")", R"q(("rain barrel"))q"},
        Translation{"gard*", R"q(("gard"*))q"}, Translation{"gard***", R"q(("gard"*))q"},
        Translation{R"("rain bar"*)", R"q(("rain bar"*))q"},
        Translation{"garden -shed", R"q(("garden") NOT "shed")q"},
        Translation{R"(garden -"tool shed" -rake*)", R"q(("garden") NOT "tool shed" NOT "rake"*)q"},
        Translation{R"(a"b c"d)", R"q(("a" AND "b c" AND "d"))q"},
        // operators and column filters are ordinary words
        Translation{"cats OR dogs", R"q(("cats" AND "OR" AND "dogs"))q"},
        Translation{"NEAR(a b, 3)", R"q(("NEAR(a" AND "b," AND "3)"))q"},
        Translation{"title:secret", R"q(("title:secret"))q"},
        Translation{"{title text}:x", R"q(("{title" AND "text}:x"))q"},
        Translation{"^start", R"q(("^start"))q"},
        Translation{"a AND NOT b", R"q(("a" AND "AND" AND "NOT" AND "b"))q"},
        Translation{"(a OR b)", R"q(("(a" AND "OR" AND "b)"))q"},
        Translation{"fo*o", R"q(("fo*o"))q"}, Translation{"e-mail", R"q(("e-mail"))q"},
        // terms with nothing to match are dropped
        Translation{"garden ^ ( ) * - --- \"\" \"...\"", R"q(("garden"))q"},
        Translation{"garden \xE2\x80\x94 \xF0\x9F\x8C\xB1", R"q(("garden"))q"},  // dash, emoji
        // beyond ASCII
        Translation{"caf\xC3\xA9 \xD0\xB6\xD1\x83\xD0\xBA*",
                    "(\"caf\xC3\xA9\" AND \"\xD0\xB6\xD1\x83\xD0\xBA\"*)"},
        Translation{"\xE6\x97\xA5\xE6\x9C\xAC", "(\"\xE6\x97\xA5\xE6\x9C\xAC\")"},
        // control characters and Unicode spaces separate terms
        Translation{"a\tb\nc\xC2\xA0"
                    "d\x01"
                    "e",
                    R"q(("a" AND "b" AND "c" AND "d" AND "e"))q"}));

TEST(QueryParser, KeepsTermsAsTyped) {
    // The first term carries a minus, quotes and a star at once; all three turn into flags and
    // leave the bare text x y. The plain z is needed too, as a query of excluded terms alone is
    // refused.
    const ParsedQuery q = parseQuery(R"q(-"x y"* z*)q");
    ASSERT_EQ(q.terms.size(), 2u);
    // The middle flag marks the prefix, set for both terms; the outer two are set for the quoted,
    // excluded term and clear for z.
    EXPECT_EQ(q.terms[0], (QueryTerm{"x y", true, true, true}));
    EXPECT_EQ(q.terms[1], (QueryTerm{"z", false, true, false}));
}

// The input is an owning string because some cases are built at run time, and a pointer into those
// temporaries would dangle.
struct Refusal {
    std::string input;
    const char* message;
};

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithAClearMessage) {
    // FAIL returns from the test and throws nothing, so the handler below sees only what
    // parseQuery throws. An exception of another type leaves the body and fails the test as well.
    try {
        parseQuery(GetParam().input);
        FAIL() << "accepted: " << GetParam().input;
    } catch (const QueryError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// Dropped and excluded terms are told apart: "* ^ ( )" leaves no term at all, while "-garden"
// leaves one that only excludes, and each has its own message. "caf\xC3" ends in the first byte of
// a two-byte letter, which makes it invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Queries, Refuses,
    ::testing::Values(
        Refusal{"", "Search query has no words to look for"},
        Refusal{"   ", "Search query has no words to look for"},
        Refusal{"* ^ ( )", "Search query has no words to look for"},
        Refusal{"-garden", "Search query needs at least one word that is not excluded"},
        Refusal{R"q(-garden -"x y")q", "Search query needs at least one word that is not excluded"},
        Refusal{R"(garden "shed)", "Search query has an unclosed quote"},
        Refusal{R"(")", "Search query has an unclosed quote"},
        Refusal{"caf\xC3", "Search query is not valid UTF-8"},
        Refusal{"\xFF"
                "abc",
                "Search query is not valid UTF-8"},
        Refusal{std::string(1001, 'a'), "Search query is longer than 1000 bytes"},
        Refusal{[] {
                    // w0 to w32 are 33 words in only 122 bytes (10 of 3 and 23 of 4, spaces
                    // included), so the term limit is what refuses them, not the 1000 bytes.
                    std::string many;
                    for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
                    return many;
                }(),
                "Search query has more than 32 terms"}));

// Both limits are inclusive: 32 terms and 1000 bytes pass, where the refusals above fail with one
// more of each. The long input has no space, so it counts as a single term.
TEST(QueryParser, AcceptsTheLimits) {
    std::string many;
    for (int i = 0; i < 32; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(parseQuery(many).terms.size(), 32u);
    EXPECT_EQ(parseQuery(std::string(1000, 'a')).terms.size(), 1u);
}

}  // namespace
