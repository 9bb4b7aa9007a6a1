/*
 * Checks, decodes, trims and cuts up UTF-8 text by hand, byte by byte. Validation comes first:
 * readTextFile refuses a file that fails isValidUtf8, and decodeAt and trim rely on that check and
 * do not repeat it. trim and splitLines return views into the caller's text, so that text must
 * outlive them, while replaceAll builds a new string.
 */
#include "ideas/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/fs.h"

namespace zephra::ideas {

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Plain ASCII runs are the common case: check eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The mask tests the top bit of eight bytes at once, so byte order does not matter; on
            // a hit p stays put and the code below takes over.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // Leads C0 and C1 could only begin overlong forms, so they end in the final return false,
        // as does a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            // A second byte below A0 would give a value under U+0800, which fits in two bytes.
            lo = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            hi = 0x9F;  // U+D800..U+DFFF are surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            // Below 90 the value would be under U+10000, which fits in three bytes.
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else if (c == 0xF4) {
            extra = 3;
            // F4 8F BF BF is U+10FFFF, the last code point.
            hi = 0x8F;
        } else {
            return false;
        }
        // Keeps the reads below inside the text: E2 82 at the end leaves two bytes with extra 2,
        // so it fails before p[2] is touched.
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

bool isUnicodeSpace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

char32_t decodeAt(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // The mask keeps the lead's payload bits: E2 80 89 gives 2, then 0x80, then 0x2009.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
        cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    // Clamped so that a sequence cut short leaves i at the end of the text, not past it.
    i = std::min(i + static_cast<std::size_t>(extra) + 1, text.size());
    return cp;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isUnicodeSpace(decodeAt(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead, so a trailing C2 A0 is judged as one
        // no-break space.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!isUnicodeSpace(decodeAt(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            // Reached for empty text too, which therefore gives one empty part.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        std::size_t hit = text.find(from, start);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(start, hit - start));
        out.append(to);
        // Resumes after the match in the source, so inserted text is not searched again: "a" to
        // "aa" turns "aba" into "aabaa".
        start = hit + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::size_t countOccurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace zephra::ideas

namespace zephra::ideas {

std::string readTextFile(const std::filesystem::path& path) {
    std::string text = readFile(path);
    if (!isValidUtf8(text)) {
        throw std::runtime_error("Invalid UTF-8 text, path = '" + path.string() + "'");
    }
    return text;
}

}  // namespace zephra::ideas
