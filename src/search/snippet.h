// A result's snippet: a short piece of the field the query matched in, as HTML (text escaped, line
// breaks as spaces, no white space at either end), the matched characters in <mark>…</mark>. Up
// to kSnippetTokens index positions around the place with the most of the query's phrases, "…"
// where the field goes on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/query_parser.h"
#include "search/text_tokenizer.h"

namespace zephra::search {

inline constexpr std::size_t kSnippetTokens = 16;

// A match of a wanted phrase in the field: the phrase's number (its place among the query's
// wanted terms) and the positions it covers.
struct MatchSpan {
    int phrase = 0;
    std::size_t position = 0;
    std::size_t tokens = 1;
};

// Parses match_spans' text after its column: "phrase:position:tokens ...".
std::vector<MatchSpan> parseSpans(std::string_view text);

// wanted: the query's wanted terms, in the order of their phrase numbers.
std::string makeSnippet(const TextTokenizer& tokenizer, std::string_view text,
                        const std::vector<MatchSpan>& spans,
                        const std::vector<const QueryTerm*>& wanted);

}  // namespace zephra::search
