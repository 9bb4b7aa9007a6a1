// The query language: what people type becomes a quoted FTS5 expression, and nothing they type
// (operators, column filters, brackets, quotes) reaches the index as syntax.
#include <gtest/gtest.h>

#include "search/query_parser.h"

using namespace zephra::search;

namespace {

struct Translation {
    const char* input;
    const char* match;
};

class Translates : public ::testing::TestWithParam<Translation> {};

TEST_P(Translates, ToQuotedExpression) {
    EXPECT_EQ(parseQuery(GetParam().input).match, GetParam().match) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Translates,
    ::testing::Values(
        // words, phrases, prefixes, exclusions
        Translation{"garden", R"(("garden"))"},
        Translation{"  garden   shed ", R"(("garden" AND "shed"))"},
        Translation{R"("rain barrel")", R"(("rain barrel"))"},
        Translation{"gard*", R"(("gard"*))"},
        Translation{"gard***", R"(("gard"*))"},
        Translation{R"("rain bar"*)", R"(("rain bar"*))"},
        Translation{"garden -shed", R"(("garden") NOT "shed")"},
        Translation{R"(garden -"tool shed" -rake*)", R"(("garden") NOT "tool shed" NOT "rake"*)"},
        Translation{R"(a"b c"d)", R"(("a" AND "b c" AND "d"))"},
        // operators and column filters are ordinary words
        Translation{"cats OR dogs", R"(("cats" AND "OR" AND "dogs"))"},
        Translation{"NEAR(a b, 3)", R"(("NEAR(a" AND "b," AND "3)"))"},
        Translation{"title:secret", R"(("title:secret"))"},
        Translation{"{title text}:x", R"(("{title" AND "text}:x"))"},
        Translation{"^start", R"(("^start"))"},
        Translation{"a AND NOT b", R"(("a" AND "AND" AND "NOT" AND "b"))"},
        Translation{"(a OR b)", R"(("(a" AND "OR" AND "b)"))"},
        Translation{"fo*o", R"(("fo*o"))"},
        Translation{"e-mail", R"(("e-mail"))"},
        // terms with nothing to match are dropped
        Translation{"garden ^ ( ) * - --- \"\" \"...\"", R"(("garden"))"},
        Translation{"garden \xE2\x80\x94 \xF0\x9F\x8C\xB1", R"(("garden"))"},  // dash, emoji
        // beyond ASCII
        Translation{"caf\xC3\xA9 \xD0\xB6\xD1\x83\xD0\xBA*", "(\"caf\xC3\xA9\" AND \"\xD0\xB6\xD1\x83\xD0\xBA\"*)"},
        Translation{"\xE6\x97\xA5\xE6\x9C\xAC", "(\"\xE6\x97\xA5\xE6\x9C\xAC\")"},
        // control characters and Unicode spaces separate terms
        Translation{"a\tb\nc\xC2\xA0" "d\x01" "e", R"(("a" AND "b" AND "c" AND "d" AND "e"))"}));

TEST(QueryParser, KeepsTermsAsTyped) {
    const ParsedQuery q = parseQuery(R"(-"x y"* z*)");
    ASSERT_EQ(q.terms.size(), 2u);
    EXPECT_EQ(q.terms[0], (QueryTerm{"x y", true, true, true}));
    EXPECT_EQ(q.terms[1], (QueryTerm{"z", false, true, false}));
}

struct Refusal {
    std::string input;
    const char* message;
};

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithAClearMessage) {
    try {
        parseQuery(GetParam().input);
        FAIL() << "accepted: " << GetParam().input;
    } catch (const QueryError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Refuses,
    ::testing::Values(
        Refusal{"", "Search query has no words to look for"},
        Refusal{"   ", "Search query has no words to look for"},
        Refusal{"* ^ ( )", "Search query has no words to look for"},
        Refusal{"-garden", "Search query needs at least one word that is not excluded"},
        Refusal{R"(-garden -"x y")", "Search query needs at least one word that is not excluded"},
        Refusal{R"(garden "shed)", "Search query has an unclosed quote"},
        Refusal{R"(")", "Search query has an unclosed quote"},
        Refusal{"caf\xC3", "Search query is not valid UTF-8"},
        Refusal{"\xFF" "abc", "Search query is not valid UTF-8"},
        Refusal{std::string(1001, 'a'), "Search query is longer than 1000 bytes"},
        Refusal{[] {
                    std::string many;
                    for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
                    return many;
                }(),
                "Search query has more than 32 terms"}));

TEST(QueryParser, AcceptsTheLimits) {
    std::string many;
    for (int i = 0; i < 32; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(parseQuery(many).terms.size(), 32u);
    EXPECT_EQ(parseQuery(std::string(1000, 'a')).terms.size(), 1u);
}

}  // namespace
