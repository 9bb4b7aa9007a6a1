// Text helpers of the idea store: strict UTF-8 validation, Unicode-aware trimming and the few
// literal search-and-replace operations the draft files need.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::ideas {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Unicode White_Space characters (tab, line feed, carriage return, space, no-break space, the
// typographic spaces, line and paragraph separators, ideographic space, ...).
bool isUnicodeSpace(char32_t c);

// Decodes the code point starting at text[i] (text must be valid UTF-8) and advances i past it.
char32_t decodeAt(std::string_view text, std::size_t& i);

// text without leading and trailing whitespace (isUnicodeSpace); text must be valid UTF-8.
std::string_view trim(std::string_view text);

// Splits at every "\n"; n line breaks give n + 1 parts (the last one may be empty).
std::vector<std::string_view> splitLines(std::string_view text);

// Replaces every occurrence of from (not empty) by to, scanning left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Number of non-overlapping occurrences of needle (not empty) in text.
std::size_t countOccurrences(std::string_view text, std::string_view needle);

}  // namespace zephra::ideas

namespace zephra::ideas {

// A whole file that must be UTF-8 text; throws std::runtime_error naming the path when it cannot
// be read or is not valid UTF-8.
std::string readTextFile(const std::filesystem::path& path);

}  // namespace zephra::ideas
