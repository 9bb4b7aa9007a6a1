/*
 * Works on UTF-8 text as plain byte ranges, without a text class or the process locale. Validation
 * is separate from decoding: isValidUtf8 checks the bytes strictly, while decodeAt assumes they
 * are well formed and only guards its own bounds. Trimming and Unicode case mapping are built on
 * decodeAt, and the case functions run the validation first, falling back to ASCII mapping when it
 * fails. The functions that return string_view give windows into the caller's bytes, so that text
 * must outlive the result.
 */
#include "core/text.h"

#include <fmt/format.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zephra {

// Cuts by stepping back over continuation bytes (10xxxxxx) until the first byte left out starts a
// character. With "é" (C3 A9) and maxBytes 1, text[1] is A9, so keep drops to 0 and the result is
// empty rather than a lone C3.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[keep] is the first byte left out; when it continues a character, that character goes.
    std::size_t keep = maxBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Plain ASCII runs are the common case: check eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The mask tests the top bit of all eight bytes at once. On a hit the code below
            // handles a single character, then the outer loop tries the fast path again.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        // The fast path may stop exactly at the end, where reading *p would be out of bounds.
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only start overlong two-byte forms, so they fall through to the final
        // else, as do stray continuation bytes and F5 and above.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            // E0 followed by less than A0 would encode a value below U+0800, which has a shorter
            // form; 0x90 after F0 does the same for values below U+10000.
            lo = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            hi = 0x9F;  // U+D800..U+DFFF are surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else if (c == 0xF4) {
            extra = 3;
            // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 or more would pass
            // it.
            hi = 0x8F;
        } else {
            return false;
        }
        // The character needs extra + 1 bytes. This test must come before p[1] is read, and it
        // rejects text cut inside a character.
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

bool isWhiteSpace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    // Nothing from 0x21 to 0x84 is white space, so ordinary letters leave before the switch.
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
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The lead byte gives the length and the top bits, and each further byte adds six. For C3 A9,
// extra is 1 and the mask 0x1F, so 3 becomes (3 << 6) | 0x29 = 0xE9, "é". The index i must be
// below text.size().
char32_t decodeAt(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
        cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    // Clamping keeps i within the text even when the last character is cut short, and i still
    // moves forward, so loops over it end.
    i = std::min(i + static_cast<std::size_t>(extra) + 1, text.size());
    return cp;
}

std::string_view trimText(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(decodeAt(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    // Going backwards, the start of the last character has to be found before it can be decoded.
    // The search stops at begin, so it never re-enters what was trimmed in front.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!isWhiteSpace(decodeAt(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The parts are views without their "\n"; a "\r" before it stays. Empty text gives one empty part,
// and "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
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
        // The search resumes after the match in the source, so a replacement that itself contains
        // from is not replaced again. An empty from would never advance, hence the precondition.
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

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The reverse of decodeAt: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. The value is not
// checked here.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// The C library's Unicode case tables, independent of the process locale.
locale_t unicodeCtype() {
    // Created once and kept for the life of the process. newlocale returns null when the system
    // lacks C.UTF-8, and the callers then use the ASCII mapping.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

template <class Map>
std::string mapCase(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    // decodeAt advances i itself. A mapped character may take more or fewer bytes than the source,
    // so the reserved size is only a starting guess.
    for (size_t i = 0; i < text.size();) appendUtf8(out, map(decodeAt(text, i)));
    return out;
}

}  // namespace

std::string toLowerText(std::string_view text) {
    const locale_t locale = unicodeCtype();
    if (!locale || !isValidUtf8(text)) return toLowerAscii(text);
    return mapCase(text, [locale](std::uint32_t c) {
        return static_cast<std::uint32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    });
}

std::string toUpperText(std::string_view text) {
    const locale_t locale = unicodeCtype();
    if (!locale || !isValidUtf8(text)) return toUpperAscii(text);
    return mapCase(text, [locale](std::uint32_t c) {
        return static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(c), locale));
    });
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The unit is chosen from n before rounding. For 1536 the unit is 1024 and tenths is (30720 +
// 1024) / 2048 = 15, giving "1.5 KB"; 1048575 is still counted in KB and gives "1024.0 KB". The
// 128-bit type is needed because n * 20 can exceed 64 bits.
std::string humanSize(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    std::uint64_t unit = 1048576;
    const char* name = "MB";
    if (n < 1048576) {
        unit = 1024;
        name = "KB";
    } else if (n > 1073741823) {
        unit = 1073741824;
        name = "GB";
    }
    // Tenths of the unit, an exact half rounded up.
    const unsigned __int128 tenths = (static_cast<unsigned __int128>(n) * 20 + unit) /
                                     (2 * static_cast<unsigned __int128>(unit));
    return fmt::format("{}.{} {}", static_cast<std::uint64_t>(tenths / 10),
                       static_cast<unsigned>(tenths % 10), name);
}

}  // namespace zephra
