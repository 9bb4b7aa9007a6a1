// Small text helpers: UTF-8 validity, trimming white space at both ends (every Unicode white space
// character and the byte-order mark, as user-facing text expects), ASCII and Unicode case, byte
// sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The longest start of text that is at most maxBytes long and does not end inside a UTF-8
// character.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The text without leading and trailing white space; expects valid UTF-8.
std::string_view trimText(std::string_view text);

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
// Unicode simple case mapping of UTF-8 text (every letter with a one-letter lower or upper form,
// e.g. "É" and "é", "Ж" and "ж"); text that is not UTF-8 gets the ASCII mapping.
std::string toLowerText(std::string_view text);
std::string toUpperText(std::string_view text);

// A byte count for people: "{n} B" below 1 KB, else KB, MB or GB (above 1073741823 bytes) with
// one decimal rounded half up, e.g. "500.0 MB".
std::string humanSize(std::uint64_t bytes);

}  // namespace zephra
