#include "tools/tool_output.h"

namespace zephra {

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The end of the character starting at i: a lead byte takes the continuation bytes it announces
// (as many as follow, up to that number); any other byte, a stray continuation byte included,
// is a character of its own, so text that is not UTF-8 is still counted and cut.
std::size_t characterEnd(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = lead < 0xF0 ? 3 : 1;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    std::size_t end = i + 1;
    while (end < text.size() && end < i + length &&
           isContinuation(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return end;
}

}  // namespace

std::string firstCharacters(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) i = characterEnd(text, i);
    return std::string(text.substr(0, i));
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i = characterEnd(text, i)) ++count;
    return count;
}

}  // namespace zephra
