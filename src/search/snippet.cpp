/*
 * Builds a short HTML excerpt of a text with its matches marked. parseSpans reads the match
 * positions from their text form; makeSnippet tokenizes the text again to turn those token
 * positions into byte ranges, chooses a window of tokens, and copies its bytes with marker
 * characters around the matched ranges. snippetHtml then escapes the copy and turns the markers
 * into tags. The marks land correctly as long as this tokenizing yields the same positions the
 * spans were counted in.
 */
#include "search/snippet.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/text.h"

namespace zephra::search {

namespace {

// Marks put around matched characters before the text is escaped (the index drops them from the
// text it stores).
constexpr char kOpen = '\x01';
constexpr char kClose = '\x02';

std::string snippetHtml(std::string_view raw) {
    raw = trimText(raw);
    std::string out;
    for (char c : raw) {
        switch (c) {
            case kOpen:
                out += "<mark>";
                break;
            case kClose:
                out += "</mark>";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct Token {
    std::size_t start = 0, end = 0;
    // The last character of a run of paired characters, given at this position too.
    std::size_t aloneStart = 0, aloneEnd = 0;
};

bool isSinglePaired(std::string_view folded) {
    std::size_t i = 0;
    return !folded.empty() && isPairedCharacter(decodeAt(folded, i)) && i == folded.size();
}

// The code point before text[at] (0 at the start).
char32_t pointBefore(std::string_view text, std::size_t at) {
    std::size_t start = at;
    while (start > 0) {
        --start;
        // UTF-8 continuation bytes have the form 10xxxxxx. For E4 B8 AD the loop passes AD and B8
        // and stops at E4.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    if (start == at) return 0;
    return decodeAt(text, start);
}

// True when the line break at text[at] ("\n" or "\r\n") stands between two paired characters:
// wrapped text, left out of the snippet like the tokenizer leaves it out of the run.
std::size_t wrapLength(std::string_view text, std::size_t at) {
    // The result is the number of bytes to skip, 1 or 2, and 0 when the break is kept.
    std::size_t length = 0;
    if (text[at] == '\n') {
        length = 1;
    } else if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
        length = 2;
    } else {
        return 0;
    }
    std::size_t after = at + length;
    if (after >= text.size() || !isPairedCharacter(pointBefore(text, at))) return 0;
    return isPairedCharacter(decodeAt(text, after)) ? length : 0;
}

}  // namespace

std::vector<MatchSpan> parseSpans(std::string_view text) {
    std::vector<MatchSpan> out;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view item = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        std::size_t values[3] = {0, 0, 0};
        const char* at = item.data();
        const char* end = item.data() + item.size();
        bool ok = true;
        for (std::size_t k = 0; k < 3 && ok; ++k) {
            auto [stop, ec] = std::from_chars(at, end, values[k]);
            // The first two numbers must end at a colon and the third at the item's end. 0:5:2 is
            // phrase 0, position 5, 2 tokens; 3:4 fails at its second number and is left out,
            // while later items are still read.
            ok = ec == std::errc() && (k == 2 ? stop == end : stop != end && *stop == ':');
            at = stop + 1;
        }
        if (ok) {
            // At least one token, so that position + tokens - 1 in makeSnippet cannot wrap below
            // zero.
            out.push_back(
                {static_cast<int>(values[0]), values[1], std::max<std::size_t>(values[2], 1)});
        }
    }
    return out;
}

std::string makeSnippet(const TextTokenizer& tokenizer, std::string_view text,
                        const std::vector<MatchSpan>& spans,
                        const std::vector<const QueryTerm*>& wanted) {
    std::vector<Token> tokens;
    tokenizer.tokenize(text, TextTokenizer::Mode::Document,
                       [&](std::string_view, std::size_t start, std::size_t end, bool colocated) {
                           // A colocated token shares the position of the one before it; pushed as
                           // its own entry it would shift the positions after it.
                           if (!colocated) {
                               tokens.push_back({start, end, 0, 0});
                           } else if (!tokens.empty()) {
                               tokens.back().aloneStart = start;
                               tokens.back().aloneEnd = end;
                           }
                       });
    const std::size_t n = tokens.size();
    if (n == 0) return snippetHtml(utf8Prefix(text, 200));

    // The characters to mark.
    std::vector<std::pair<std::size_t, std::size_t>> marks;
    for (const MatchSpan& span : spans) {
        if (span.position >= n) continue;
        const std::size_t last = std::min(span.position + span.tokens, n) - 1;
        const Token& token = tokens[span.position];
        const QueryTerm* term =
            span.phrase >= 0 && static_cast<std::size_t>(span.phrase) < wanted.size()
                ? wanted[static_cast<std::size_t>(span.phrase)]
                : nullptr;
        if (term && term->prefix && span.tokens == 1) {
            const std::string folded = foldedText(term->text);
            if (isSinglePaired(folded)) {
                // One character found as the start of a pair, or as a run's last character.
                std::size_t i = token.start;
                // After this, token.start to i is the token's first character, marked alone when
                // it is the one searched for.
                decodeAt(text, i);
                if (foldedText(text.substr(token.start, i - token.start)) == folded) {
                    marks.emplace_back(token.start, i);
                } else if (token.aloneEnd > token.aloneStart) {
                    marks.emplace_back(token.aloneStart, token.aloneEnd);
                } else {
                    marks.emplace_back(token.start, token.end);
                }
                continue;
            }
        }
        marks.emplace_back(token.start, tokens[last].end);
    }
    // The copy loop walks the marks once, forwards, and joins neighbours, so they must be in order
    // of start.
    std::sort(marks.begin(), marks.end());

    // The window: kSnippetTokens positions around the matches with the most distinct phrases.
    std::size_t from = 0;
    std::size_t to = n;
    if (n > kSnippetTokens) {
        to = kSnippetTokens;
        // Below what a span can score, so the first one in range sets the window; with none in
        // range it stays at the start of the text.
        long best = -1;
        for (const MatchSpan& first : spans) {
            if (first.position >= n) continue;
            std::vector<int> phrases;
            long count = 0;
            std::size_t reach = first.position;
            for (const MatchSpan& s : spans) {
                if (s.position < first.position || s.position >= first.position + kSnippetTokens) {
                    continue;
                }
                ++count;
                // Held within the window, so covered cannot exceed kSnippetTokens and the
                // subtraction below cannot wrap.
                reach = std::max(reach,
                                 std::min(s.position + s.tokens, first.position + kSnippetTokens));
                if (std::find(phrases.begin(), phrases.end(), s.phrase) == phrases.end()) {
                    phrases.push_back(s.phrase);
                }
            }
            // Distinct phrases outweigh repeats: two phrases found once each score 2002, one
            // phrase found 900 times 1900.
            const long score = 1000 * static_cast<long>(phrases.size()) + count;
            const std::size_t covered = reach - first.position;
            std::size_t start =
                first.position - std::min(first.position, (kSnippetTokens - covered) / 2);
            // The free room is split between both sides of the matches. Were kSnippetTokens 30, 10
            // covered tokens at position 50 would start the window at 40; in a text of 55 tokens
            // this line moves it back to 25, so the window stays full.
            start = std::min(start, n - kSnippetTokens);
            if (score > best || (score == best && start < from)) {
                best = score;
                from = start;
            }
        }
        to = from + kSnippetTokens;
    }
    // An uncut side runs to the edge of the text, which keeps characters that lie outside the
    // first and last tokens.
    const std::size_t begin = from == 0 ? 0 : tokens[from].start;
    const std::size_t end = to == n ? text.size() : tokens[to - 1].end;

    std::string raw;
    if (from > 0) raw += "…";
    auto mark = marks.begin();
    bool open = false;
    std::size_t openEnd = 0;
    for (std::size_t i = begin; i < end;) {
        if (open && i >= openEnd) {
            raw += kClose;
            open = false;
        }
        while (!open && mark != marks.end() && mark->second <= i) ++mark;
        if (!open && mark != marks.end() && mark->first <= i) {
            raw += kOpen;
            open = true;
            openEnd = mark->second;
            // Overlapping marks (pairs of characters) join into one.
            while (mark != marks.end() && mark->first <= openEnd) {
                // A later mark may end sooner than the open one, hence the maximum; 3 to 9 and 6
                // to 12 become 3 to 12.
                openEnd = std::max(openEnd, mark->second);
                ++mark;
            }
        }
        if (const std::size_t wrap = wrapLength(text, i); wrap > 0) {
            // The skip may jump over the start or end of a mark, so the tests above compare by
            // order, not equality.
            i += wrap;
            continue;
        }
        const char c = text[i++];
        if (c != kOpen && c != kClose) raw += c;
    }
    // A mark that reaches the window's end has not been closed by the loop, and the tags must
    // balance.
    if (open) raw += kClose;
    if (to < n) raw += "…";
    return snippetHtml(raw);
}

}  // namespace zephra::search
