// Quoting what an external program printed in a failure message: its first n characters (not
// bytes, so a multi-byte character is never cut in half; a byte that is not part of a UTF-8
// character counts as one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra {

std::string firstCharacters(std::string_view text, std::size_t n);

// The number of characters (Unicode code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace zephra
