/*
 * Turns an HTTP Range header and a file size into one inclusive slice, an unsatisfiable result, or
 * a default RangeRequest when no usable range is found. parseRange searches for a "bytes="
 * followed by a start and a hyphen, and the first such match decides the result. For
 * "bytes=0-9,20-29" that is 0 to 9, and the rest is ignored.
 */
#include "http/byte_range.h"

#include <limits>

namespace zephra::http {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads digits at pos; values too large for 64 bits saturate (they lie past any file's end).
std::uint64_t readNumber(std::string_view s, size_t& pos) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        const auto d = static_cast<std::uint64_t>(s[pos] - '0');
        // Tests before multiplying, so v cannot wrap; once at kMax it stays there.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
        ++pos;
    }
    return v;
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t fileSize) {
    constexpr std::string_view kPrefix = "bytes=";
    for (size_t at = header.find(kPrefix); at != std::string_view::npos;
         at = header.find(kPrefix, at + 1)) {
        size_t pos = at + kPrefix.size();
        // A suffix form such as "bytes=-500" has no start and is passed over.
        if (pos >= header.size() || !isDigit(header[pos])) continue;
        const std::uint64_t start = readNumber(header, pos);
        if (pos >= header.size() || header[pos] != '-') continue;
        ++pos;
        const bool hasEnd = pos < header.size() && isDigit(header[pos]);
        std::uint64_t end = hasEnd ? readNumber(header, pos) : 0;

        RangeRequest r;
        // The zero test comes first because fileSize - 1 would wrap around for an empty file.
        if (fileSize == 0 || start > fileSize - 1) {
            r.kind = RangeRequest::Kind::Unsatisfiable;
            return r;
        }
        // An open or too large end becomes the last byte: with 1000 bytes, "bytes=200-" and
        // "bytes=200-5000" both give 200 to 999.
        if (!hasEnd || end > fileSize - 1) end = fileSize - 1;
        if (start > end) {
            r.kind = RangeRequest::Kind::Unsatisfiable;
            return r;
        }
        r.kind = RangeRequest::Kind::Slice;
        r.range = {start, end};
        return r;
    }
    return {};
}

}  // namespace zephra::http
