// The text helpers every area uses: UTF-8 validity and decoding, trimming white space at both ends
// (every Unicode white space character and the byte-order mark, as user-facing text expects),
// lines, literal replacement, ASCII and Unicode case, byte sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The longest start of text that is at most maxBytes long and does not end inside a UTF-8
// character.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// Unicode White_Space characters (tab, line feed, carriage return, space, next line, no-break
// space, the typographic spaces, line and paragraph separators, ideographic space) and the
// byte-order mark: the one white-space set of every text trimmed in the system.
bool isWhiteSpace(char32_t c);

// Decodes the code point starting at text[i] (text must be valid UTF-8) and advances i past it.
char32_t decodeAt(std::string_view text, std::size_t& i);

// The text without leading and trailing white space (isWhiteSpace); expects valid UTF-8.
std::string_view trimText(std::string_view text);

// Splits at every "\n"; n line breaks give n + 1 parts (the last one may be empty).
std::vector<std::string_view> splitLines(std::string_view text);

// Replaces every occurrence of from (not empty) by to, scanning left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Number of non-overlapping occurrences of needle (not empty) in text.
std::size_t countOccurrences(std::string_view text, std::string_view needle);

// The text without the "/" characters at its end (a base address before a path is joined).
std::string withoutTrailingSlashes(std::string text);

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
// Unicode simple case mapping of UTF-8 text (every letter with a one-letter lower or upper form,
// e.g. "É" and "é", "Ж" and "ж"); text that is not UTF-8 gets the ASCII mapping.
std::string toLowerText(std::string_view text);
std::string toUpperText(std::string_view text);

// A byte count for people: "{n} B" below 1 KB, else KB, MB or GB (above 1073741823 bytes) with
// one decimal rounded half up, e.g. "500.0 MB".
std::string humanSize(std::uint64_t bytes);

// Appends the UTF-8 form of the code point c (which must be a valid scalar value).
void appendUtf8(std::string& out, std::uint32_t c);

}  // namespace zephra
