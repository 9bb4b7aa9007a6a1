/*
 * Turns typed text into a list of terms and one FTS5 match expression. parseQuery checks the whole
 * text first, then Lexer walks it once from left to right, its position shared by the methods that
 * skip separators and read a phrase or a word. Terms without a word character are dropped on the
 * way. The remaining ones are quoted by matchString and put together with the wanted terms ahead
 * of the excluded ones, whatever order they were typed in.
 */
#include "search/query_parser.h"

#include <fmt/format.h>

#include "core/text.h"
#include "search/text_tokenizer.h"

namespace zephra::search {

namespace {

bool hasWordCharacter(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // decodeAt moves i past the character it reads, which is what ends this loop.
        if (isWordCharacter(decodeAt(text, i))) return true;
    }
    return false;
}

// Separators between terms: white space and control characters.
bool isSeparator(char32_t c) {
    return c < 0x20 || c == 0x7F || isWhiteSpace(c);
}

}  // namespace

std::string matchString(const QueryTerm& term) {
    std::string out = "\"";
    for (char c : term.text) {
        // Lexer ends words and phrases at a quote, so its terms hold none; doubling covers a
        // QueryTerm built elsewhere.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    // The star must follow the closing quote: inside the quotes FTS5 would take it as text.
    if (term.prefix) out += '*';
    return out;
}

namespace {

// True when the word is one character the tokenizer pairs (after NFKC).
bool isSinglePairedCharacter(std::string_view word) {
    const std::string folded = foldedText(word);
    std::size_t i = 0;
    if (folded.empty() || !isPairedCharacter(decodeAt(folded, i))) return false;
    // True only if that one character was the whole folded text, however many code points were
    // typed.
    return i == folded.size();
}

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    std::vector<QueryTerm> terms() {
        std::vector<QueryTerm> out;
        while (skipSeparators()) {
            QueryTerm term;
            // Only one leading minus is an operator: "--a" excludes the text "-a", and the minus
            // in "a-b" stays in the word.
            if (text_[pos_] == '-') {
                term.excluded = true;
                ++pos_;
            }
            // The minus may have been the last character, so the end is checked again.
            if (pos_ < text_.size() && text_[pos_] == '"') {
                readPhrase(term);
            } else {
                readWord(term);
            }
            if (!hasWordCharacter(term.text)) continue;
            out.push_back(std::move(term));
            // Dropped terms do not count towards the limit.
            if (out.size() > kMaxQueryTerms) {
                throw QueryError(
                    fmt::format("Search query has more than {} terms", kMaxQueryTerms));
            }
        }
        return out;
    }

  private:
    // Moves past separators; false at the end of the text.
    bool skipSeparators() {
        while (pos_ < text_.size()) {
            std::size_t next = pos_;
            if (!isSeparator(decodeAt(text_, next))) return true;
            pos_ = next;
        }
        return false;
    }

    void readPhrase(QueryTerm& term) {
        // Quotes have no escape inside a phrase: the next one closes it, and text right after it
        // starts a new term.
        const std::size_t close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos) {
            throw QueryError("Search query has an unclosed quote");
        }
        term.phrase = true;
        term.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        if (pos_ < text_.size() && text_[pos_] == '*') {
            term.prefix = true;
            while (pos_ < text_.size() && text_[pos_] == '*') ++pos_;
        }
    }

    // A word runs to the next separator or quote; stars at its end make it a prefix.
    void readWord(QueryTerm& term) {
        const std::size_t start = pos_;
        // A quote ends the word without being consumed, so ab"c d" gives the word ab and then the
        // phrase c d.
        while (pos_ < text_.size() && text_[pos_] != '"') {
            std::size_t next = pos_;
            if (isSeparator(decodeAt(text_, next))) break;
            pos_ = next;
        }
        std::string_view word = text_.substr(start, pos_ - start);
        // Only stars at the end go: "a*b*" becomes the prefix "a*b".
        while (!word.empty() && word.back() == '*') {
            word.remove_suffix(1);
            term.prefix = true;
        }
        term.text = std::string(word);
        if (isSinglePairedCharacter(word)) term.prefix = true;
    }

    // A view of the caller's text, which must outlive the lexer; the terms hold copies.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Punctuation, symbol and emoji blocks separate words in the index, so a term made only of them
// would match nothing.
bool isWordCharacter(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;  // Latin-1 signs
    if (c >= 0x2000 && c <= 0x2BFF) return false;           // punctuation, symbols
    // Must come before the next range, which contains these three and would reject them.
    if (c >= 0x3005 && c <= 0x3007) return true;            // 々 〆 〇
    if (c >= 0x3000 && c <= 0x303F) return false;           // CJK punctuation
    if (c == 0x30FB) return false;                          // katakana middle dot
    if (c >= 0xFE30 && c <= 0xFE4F) return false;           // CJK compatibility forms
    if (c >= 0xFF01 && c <= 0xFF0F) return false;           // full-width signs
    if (c >= 0x1F000 && c <= 0x1FAFF) return false;         // emoji, pictographs
    return !isWhiteSpace(c);
}

ParsedQuery parseQuery(std::string_view text) {
    if (!isValidUtf8(text)) throw QueryError("Search query is not valid UTF-8");
    // The limit is in bytes, so 1000 allows only 333 characters of three bytes each.
    if (text.size() > kMaxQueryBytes) {
        throw QueryError(fmt::format("Search query is longer than {} bytes", kMaxQueryBytes));
    }
    ParsedQuery parsed;
    parsed.terms = Lexer(text).terms();
    std::string wanted;
    std::string excluded;
    for (const QueryTerm& term : parsed.terms) {
        if (term.excluded) {
            excluded += " NOT " + matchString(term);
        } else {
            if (!wanted.empty()) wanted += " AND ";
            wanted += matchString(term);
        }
    }
    // FTS5's NOT needs an expression on its left, so exclusions alone cannot be run.
    if (wanted.empty()) {
        throw QueryError(parsed.terms.empty()
                             ? "Search query has no words to look for"
                             : "Search query needs at least one word that is not excluded");
    }
    // NOT binds tighter than AND in FTS5; the brackets apply it to all wanted terms. Typing -c a b
    // gives ("a" AND "b") NOT "c", so phrases 0 and 1 are the wanted ones that match_rank and
    // match_spans expect first.
    parsed.match = "(" + wanted + ")" + excluded;
    return parsed;
}

}  // namespace zephra::search
