#include "core/text.h"

#include <fmt/format.h>

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace zephra {

namespace {

// Decodes one code point at i (valid UTF-8 assumed); sets len to its byte count.
std::uint32_t decodeAt(std::string_view s, size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    auto cont = [&](size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
    };
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
        len = 2;
        return ((b & 0x1Fu) << 6) | cont(1);
    }
    if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
        len = 3;
        return ((b & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    }
    if (i + 3 < s.size()) {
        len = 4;
        return ((b & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    len = 1;
    return b;
}

bool isWhiteSpace(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Start of the code point that ends just before position end.
size_t previousStart(std::string_view s, size_t end) {
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[keep] is the first byte left out; when it continues a character, that character goes.
    std::size_t keep = maxBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return text.substr(0, keep);
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += len;
    }
    return true;
}

std::string_view trimText(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        if (!isWhiteSpace(decodeAt(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previousStart(text, end);
        size_t len;
        if (!isWhiteSpace(decodeAt(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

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

// The C library's Unicode case tables, independent of the process locale.
locale_t unicodeCtype() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

template <class Map>
std::string mapCase(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        appendUtf8(out, map(decodeAt(text, i, len)));
    }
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
