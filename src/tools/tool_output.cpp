#include "tools/tool_output.h"

namespace zephra {

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string firstCharacters(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(text[i])) continue;
        if (count == n) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if (!isContinuation(c)) ++count;
    }
    return count;
}

}  // namespace zephra
