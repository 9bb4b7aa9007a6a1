// Small text helpers shared by the readers: tags from a comma (or space) separated text, dates
// from the forms the exports use, and the MD5 and base64 that ENEX resources need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::importers {

// "a, b ,,c" -> a, b, c; without any comma the text splits at whitespace ("a b" -> a, b). A
// leading "#" of a tag is dropped; commas inside a tag cannot be kept (our tags line is comma
// separated) and become spaces by the time they get here.
std::vector<std::string> splitTags(std::string_view text);

// Trims, drops a leading "#", turns commas and line breaks into spaces and runs of spaces into
// one; "" stays "".
std::string cleanTag(std::string_view tag);

// One line: line breaks and tabs become spaces, trimmed.
std::string oneLine(std::string_view text);

// The YYYY-MM-DD at the start of text ("2024-03-05", "2024-03-05T10:00:00Z", "2024-03-05
// 10:00"), "" when it does not start with a valid date.
std::string leadingDate(std::string_view text);

// The local date of a moment given in microseconds since 1970 (UTC).
std::string localDateFromMicros(std::int64_t micros);

// ENEX times: "20240305T101500Z" (UTC) -> the local date; "" when not in that form.
std::string localDateFromEnex(std::string_view text);

// MD5 of bytes as 32 lower-case hex digits.
std::string md5Hex(std::string_view bytes);

// Standard base64, whitespace ignored; false when a character is not of the alphabet.
bool base64Decode(std::string_view text, std::string& out);

// A stored file name: the last path part, "/", "\\" and ":" replaced, control characters
// dropped; "attachment" when nothing usable is left or it starts with a dot.
std::string safeFileName(std::string_view name);

}  // namespace zephra::importers
