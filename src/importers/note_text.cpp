/*
 * Turns the loose text that note exports carry into safe values: tags, single lines, local dates,
 * MD5 digests, decoded base64 and file names. The functions are independent of each other and keep
 * no shared state, apart from small helpers such as the digit and date checks that both date
 * parsers run before converting anything. Most report unusable input through their return value,
 * an empty string for dates and false for base64, instead of throwing. The MD5 code splits into a
 * struct that mixes one 64-byte block at a time and a caller that cuts the input and adds the
 * padding.
 */
#include "importers/note_text.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <ctime>

#include "core/fs.h"
#include "core/text.h"

namespace zephra::importers {

// Separators become spaces before the first trim, so a tag wrapped in commas or line breaks is
// trimmed too. Every leading "#" goes, and the text is trimmed again because "# a" leaves a space
// in front. For example ",## a,,b" ends as "a b".
std::string cleanTag(std::string_view tag) {
    std::string t(trimText(tag));
    for (char& c : t) {
        if (c == ',' || c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    std::string_view v = trimText(t);
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    std::string out;
    for (char c : trimText(v)) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

std::vector<std::string> splitTags(std::string_view text) {
    std::vector<std::string> tags;
    // The separator is chosen once for the whole text: a single comma anywhere makes spaces part
    // of the tags, so "red car, blue" gives "red car" and "blue", while "red car" gives two tags.
    const bool commas = text.find(',') != std::string_view::npos;
    std::string piece;
    auto flush = [&] {
        std::string t = cleanTag(piece);
        if (!t.empty()) tags.push_back(std::move(t));
        piece.clear();
    };
    for (char c : text) {
        const bool sep = commas ? c == ',' : (c == ' ' || c == '\t' || c == '\n' || c == '\r');
        if (sep) {
            flush();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it, so it needs its own flush; an empty one is dropped
    // there like any other.
    flush();
    return tags;
}

std::string oneLine(std::string_view text) {
    std::string t(text);
    for (char& c : t) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return std::string(trimText(t));
}

namespace {

// An empty view counts as not numeric. Callers rely on this check to keep std::stoi from throwing
// on the pieces they cut out.
bool digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

bool validDate(int y, int m, int d) {
    static constexpr std::array<int, 12> kDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= kDays[static_cast<size_t>(m - 1)];
}

std::string localDate(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "";
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

// The length test comes first because the fixed positions 4 and 7 are read right after it. An
// eleventh character that is a digit rejects the text, so "2024-03-051" is no date, while
// "2024-03-05T10:00" gives "2024-03-05".
std::string leadingDate(std::string_view text) {
    text = trimText(text);
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return "";
    const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!digits(y) || !digits(m) || !digits(d)) return "";
    if (text.size() > 10 && digits(text.substr(10, 1))) return "";
    if (!validDate(std::stoi(std::string(y)), std::stoi(std::string(m)), std::stoi(std::string(d))))
        return "";
    return std::string(text.substr(0, 10));
}

// Zero and negative values count as no date and give "". Otherwise the fraction of a second is cut
// off: 1709633700000000 becomes 1709633700 seconds, which is 2024-03-05 10:15 UTC, and the date
// returned depends on the server's time zone.
std::string localDateFromMicros(std::int64_t micros) {
    if (micros <= 0) return "";
    return localDate(static_cast<std::time_t>(micros / 1000000));
}

// Only the first 15 characters are checked, so the final "Z" may be missing; the time is read as
// UTC either way.
std::string localDateFromEnex(std::string_view text) {
    text = trimText(text);
    // YYYYMMDDTHHMMSSZ
    if (text.size() < 15 || text[8] != 'T' || !digits(text.substr(0, 8)) ||
        !digits(text.substr(9, 6)))
        return "";
    // struct tm counts years from 1900 and months from 0, hence the offsets here and their
    // reversal for validDate.
    std::tm tm{};
    tm.tm_year = std::stoi(std::string(text.substr(0, 4))) - 1900;
    tm.tm_mon = std::stoi(std::string(text.substr(4, 2))) - 1;
    tm.tm_mday = std::stoi(std::string(text.substr(6, 2)));
    tm.tm_hour = std::stoi(std::string(text.substr(9, 2)));
    tm.tm_min = std::stoi(std::string(text.substr(11, 2)));
    tm.tm_sec = std::stoi(std::string(text.substr(13, 2)));
    if (!validDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) return "";
    // timegm reads the fields as UTC and localDate converts to the local zone, so the day can
    // shift: "20240305T233000Z" is 2024-03-06 on a server two hours ahead of UTC.
    return localDate(timegm(&tm));
}

namespace {

// RFC 1321.
struct Md5 {
    std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

    static std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

    // Mixes exactly 64 bytes at p into the running state a to d. Blocks must arrive in input
    // order, since each one starts from the state the previous one left.
    void block(const unsigned char* p) {
        static constexpr std::array<int, 64> kShift{
            7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
        static const std::array<std::uint32_t, 64> kK = [] {
            std::array<std::uint32_t, 64> k{};
            // floor(abs(sin(i + 1)) * 2^32)
            static constexpr std::array<std::uint32_t, 64> table{
                0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
                0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
                0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
                0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
                0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
                0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
                0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
                0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
                0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
                0xeb86d391};
            for (size_t i = 0; i < 64; ++i) k[i] = table[i];
            return k;
        }();
        std::array<std::uint32_t, 16> m{};
        for (size_t i = 0; i < 16; ++i) {
            // The words are put together byte by byte, low byte first, so the result does not
            // depend on the machine's byte order or on the alignment of p.
            m[i] = std::uint32_t(p[i * 4]) | (std::uint32_t(p[i * 4 + 1]) << 8) |
                   (std::uint32_t(p[i * 4 + 2]) << 16) | (std::uint32_t(p[i * 4 + 3]) << 24);
        }
        std::uint32_t A = a, B = b, C = c, D = d;
        for (size_t i = 0; i < 64; ++i) {
            std::uint32_t f;
            size_t g;
            // Each group of 16 steps has its own mixing function and its own order of reading the
            // message words: step 16 reads word (5 * 16 + 1) % 16 = 1, step 32 reads word 5 and
            // step 48 word 0.
            if (i < 16) {
                f = (B & C) | (~B & D);
                g = i;
            } else if (i < 32) {
                f = (D & B) | (~D & C);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = B ^ C ^ D;
                g = (3 * i + 5) % 16;
            } else {
                f = C ^ (B | ~D);
                g = (7 * i) % 16;
            }
            f = f + A + kK[i] + m[g];
            A = D;
            D = C;
            C = B;
            B = B + rotl(f, kShift[i]);
        }
        a += A;
        b += B;
        c += C;
        d += D;
    }
};

}  // namespace

std::string md5Hex(std::string_view bytes) {
    Md5 md;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t full = bytes.size() / 64;
    for (size_t i = 0; i < full; ++i) md.block(data + i * 64);
    std::array<unsigned char, 128> tail{};
    const size_t rest = bytes.size() - full * 64;
    // Skipped when nothing is left over, which also covers an empty view whose data pointer may be
    // null.
    if (rest) std::memcpy(tail.data(), data + full * 64, rest);
    tail[rest] = 0x80;
    // The padding needs one 0x80 byte and 8 length bytes. With 55 bytes left, 55 + 1 + 8 fills one
    // block exactly; with 56 it no longer fits and a second block is used.
    const size_t tailLen = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
    // The length in bits goes into the last 8 bytes of the padded tail, low byte first; the bytes
    // between stay zero from the array's initialisation.
    for (size_t i = 0; i < 8; ++i)
        tail[tailLen - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md.block(tail.data());
    if (tailLen == 128) md.block(tail.data() + 64);
    std::string hex;
    for (std::uint32_t w : {md.a, md.b, md.c, md.d}) {
        for (int i = 0; i < 4; ++i) hex += fmt::format("{:02x}", (w >> (8 * i)) & 0xff);
    }
    return hex;
}

// Collects 6 bits per character and emits a byte whenever 8 are there: "TW" is 19 and 22, together
// 1238, and shifted right by 4 that gives 77, "M", with 4 bits kept for the next. Bits left at the
// end are dropped. On false, out holds what was decoded up to the bad character.
bool base64Decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else {
            return false;
        }
        // Old bits may run off the top of acc; that is harmless, because it is unsigned and only
        // the lowest bits are read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return true;
}

std::string safeFileName(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string out;
    for (char c : name) {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed and
        // would be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c == ':' ? '_' : c;
    }
    out = std::string(trimText(out));
    // Checked after the trim, so " .." is caught as well as "..", and a name ending in a slash,
    // which leaves nothing, also becomes "attachment".
    if (out.empty() || out.front() == '.') return "attachment";
    if (!fitsFileName(out)) {
        const fs::path p(out);
        out = fitFileName(p.stem().string(), p.extension().string());
    }
    return out;
}

}  // namespace zephra::importers
