// The search box's query language and its translation into an FTS5 match expression. People
// type words, "quoted phrases", prefix* and -exclusions; everything else (operators, column
// filters, brackets, carets) is ordinary text. The user's text never reaches MATCH as written:
// every term is rebuilt here as a quoted FTS5 string.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::search {

// A query that cannot be searched; the message is meant for the person who typed it.
class QueryError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct QueryTerm {
    std::string text;  // the word or the phrase's inner text, as typed
    bool phrase = false;
    bool prefix = false;
    bool excluded = false;

    bool operator==(const QueryTerm&) const = default;
};

struct ParsedQuery {
    std::vector<QueryTerm> terms;
    // The FTS5 match expression: the wanted terms joined by AND, then NOT each excluded one.
    std::string match;
};

inline constexpr std::size_t kMaxQueryBytes = 1000;
inline constexpr std::size_t kMaxQueryTerms = 32;

// Code points the index's tokenizer keeps inside words: ASCII letters and digits and, roughly,
// every letter or digit beyond ASCII.
bool isWordCharacter(char32_t c);

// A term as an FTS5 string: quoted, inner quotes doubled, "*" after it for a prefix.
std::string matchString(const QueryTerm& term);

// Parses one query. Throws QueryError when the text is not UTF-8, too long, has more than
// kMaxQueryTerms terms, leaves a quote open, or has no word to look for (empty, only punctuation,
// only exclusions). Terms without a letter or digit are dropped (they could match nothing). A word
// of one Chinese, Japanese or Korean character is a prefix: the index holds their pairs.
ParsedQuery parseQuery(std::string_view text);

}  // namespace zephra::search
