/*
 * Takes multipart bodies apart in two ways that share their rules: a region runs from one
 * delimiter to the next, sheds one "\r\n" at each end, and counts as a part once a blank line ends
 * its headers. splitMultipart needs the body whole and copies the parts out; MultipartSplitter
 * takes it in pieces and passes headers and data to a sink as soon as they are certain. The
 * splitter counts positions from the start of the body, and bufStart_ ties them to the buffer.
 * Pieces are fed in order, then finish ends the run.
 */
#include "http/multipart.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "core/text.h"

namespace zephra::http {

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

size_t findBytes(std::string_view hay, std::string_view needle, size_t from) {
    // Without this check hay.size() - from would wrap round to a huge length.
    if (from > hay.size()) return std::string_view::npos;
    const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (!p) return std::string_view::npos;
    return static_cast<size_t>(static_cast<const char*>(p) - hay.data());
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    constexpr std::string_view kKey = "boundary=";
    size_t at = contentType.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = contentType.substr(at + kKey.size());
    std::string_view value;
    size_t close =
        rest.size() > 1 && rest.front() == '"' ? rest.find('"', 1) : std::string_view::npos;
    if (close != std::string_view::npos && close > 1) {
        value = rest.substr(1, close - 1);
    } else {
        // Unquoted, the value ends at the next semicolon: "boundary=abc; x=y" gives "abc". With no
        // semicolon, find returns npos and the whole rest is taken.
        value = rest.substr(0, rest.find(';'));
    }
    value = trimText(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> dispositionParam(std::string_view disposition, std::string_view key) {
    std::string prefix = std::string(key) + "=\"";
    size_t at = disposition.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    size_t start = at + prefix.size();
    size_t end = disposition.find('"', start);
    // An unclosed quote counts as a missing parameter, while name="" gives an empty string.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(disposition.substr(start, end - start));
}

std::optional<PartHeaders> parsePartHeaders(std::string_view block) {
    if (!isValidUtf8(block)) return std::nullopt;
    PartHeaders headers;
    size_t pos = 0;
    for (;;) {
        size_t eol = block.find(kCrlf, pos);
        // The last line has no "\r\n" of its own, since callers cut the block before the blank
        // line.
        std::string_view line = block.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        size_t colon = line.find(':');
        // The first colon splits the line, so the value may hold more of them; lines with no colon
        // or no name are skipped.
        if (colon != std::string_view::npos && colon > 0) {
            headers[toLowerAscii(trimText(line.substr(0, colon)))] =
                std::string(trimText(line.substr(colon + 1)));
        }
        if (eol == std::string_view::npos) break;
        pos = eol + kCrlf.size();
    }
    return headers;
}

std::vector<MultipartPart> splitMultipart(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<size_t> at;
    for (size_t i = findBytes(body, delimiter, 0); i != std::string_view::npos;
         i = findBytes(body, delimiter, i + 1)) {
        at.push_back(i);
    }
    std::vector<MultipartPart> parts;
    // A part needs a delimiter on both sides, so what follows the last one is not returned.
    if (at.size() < 2) return parts;
    for (size_t k = 0; k + 1 < at.size(); ++k) {
        // With boundary "b", the body "--b\r\nA: 1\r\n\r\nhi\r\n--b--" has delimiters at 0 and 17;
        // the region 3 to 17 shrinks to 5 to 15, and its content is "hi".
        size_t start = at[k] + delimiter.size();
        size_t end = at[k + 1];
        if (start > end) continue;  // overlapping delimiters enclose nothing
        if (end - start >= 2 && body.substr(start, 2) == kCrlf) start += 2;
        if (end >= start + 2 && body.substr(end - 2, 2) == kCrlf) end -= 2;
        if (start >= end) continue;
        std::string_view part = body.substr(start, end - start);
        size_t sep = part.find(kHeaderEnd);
        if (sep == std::string_view::npos) continue;
        auto headers = parsePartHeaders(part.substr(0, sep));
        if (!headers) throw std::invalid_argument("Multipart part headers are not valid UTF-8");
        parts.push_back({std::move(*headers), std::string(part.substr(sep + kHeaderEnd.size()))});
    }
    return parts;
}

MultipartSplitter::MultipartSplitter(std::string_view boundary, Sink& sink)
    : delimiter_("--" + std::string(boundary)), sink_(sink) {}

void MultipartSplitter::resetPart() {
    begun_ = false;
    inBody_ = false;
    headerBlock_.clear();
    headerOverflow_ = false;
    headerTail_.clear();
}

// Closes a region at each delimiter found, then passes on what is certain of the open one and
// drops the bytes no longer needed.
void MultipartSplitter::feed(std::string_view bytes) {
    buf_.append(bytes);
    const std::uint64_t m = delimiter_.size();
    for (;;) {
        size_t found = findBytes(buf_, delimiter_, static_cast<size_t>(scanFrom_ - bufStart_));
        if (found != std::string_view::npos) {
            const std::uint64_t r = bufStart_ + found;
            if (open_) finishRegion(r);
            open_ = true;
            resetPart();
            regionStart_ = r + m;
            // Moves on by one byte, not by the delimiter's length, to find overlapping delimiters
            // just as splitMultipart does.
            scanFrom_ = r + 1;
            continue;
        }
        const std::uint64_t total = bufStart_ + buf_.size();
        // A delimiter cut off by the end of the buffer may still be completed: with 100 bytes in
        // and a delimiter of 10, starts up to 90 are ruled out and the next search begins at 91.
        if (total + 1 >= m) scanFrom_ = std::max(scanFrom_, total + 1 - m);
        // Two bytes stay back because they may be the "\r\n" that belongs to a coming delimiter,
        // not to the part.
        if (open_ && scanFrom_ >= 2) advanceRegion(scanFrom_ - 2);
        break;
    }
    std::uint64_t keep = scanFrom_;
    // An open part's unprocessed bytes must stay in the buffer even where the search has passed
    // them.
    if (open_) keep = std::min(keep, begun_ ? partPos_ : regionStart_);
    if (keep > bufStart_) {
        const size_t drop =
            static_cast<size_t>(std::min<std::uint64_t>(keep - bufStart_, buf_.size()));
        buf_.erase(0, drop);
        bufStart_ += drop;
    }
}

void MultipartSplitter::finish() {
    // Only a part whose headers were already reported is abandoned; the "--\r\n" after the closing
    // delimiter opens a region too, but never reaches a body.
    if (open_ && inBody_) sink_.partAbandoned();
    open_ = false;
    resetPart();
    buf_.clear();
}

// Processes the open region up to limit, which must lie before any possible delimiter and its
// leading "\r\n".
void MultipartSplitter::advanceRegion(std::uint64_t limit) {
    const std::uint64_t total = bufStart_ + buf_.size();
    if (!begun_) {
        // Two bytes decide the leading "\r\n"; a delimiter starts with "-", so they are final.
        if (total < regionStart_ + 2) return;
        begun_ = true;
        partStart_ = at(regionStart_) == '\r' && at(regionStart_ + 1) == '\n' ? regionStart_ + 2
                                                                              : regionStart_;
        partPos_ = partStart_;
    }
    if (limit > partPos_) {
        process(partPos_, limit);
        partPos_ = limit;
    }
}

void MultipartSplitter::finishRegion(std::uint64_t end) {
    if (end < regionStart_) return;  // overlapping delimiters enclose nothing
    if (!begun_) {
        begun_ = true;
        // A short region can close before advanceRegion has settled where its part starts, so that
        // is decided here; the length check keeps the delimiter's own bytes out of it.
        partStart_ =
            end - regionStart_ >= 2 && at(regionStart_) == '\r' && at(regionStart_ + 1) == '\n'
                ? regionStart_ + 2
                : regionStart_;
        partPos_ = partStart_;
    }
    std::uint64_t e = end;
    if (e >= partStart_ + 2 && at(e - 2) == '\r' && at(e - 1) == '\n') e -= 2;
    if (partStart_ >= e) return;
    if (e > partPos_) process(partPos_, e);
    partPos_ = e;
    // Asked after the last piece, which may itself complete the headers. A region whose headers
    // never ended is dropped without a call to the sink.
    if (inBody_) sink_.partEnd();
}

void MultipartSplitter::process(std::uint64_t from, std::uint64_t to) {
    std::string_view bytes(buf_.data() + (from - bufStart_), static_cast<size_t>(to - from));
    if (inBody_) {
        sink_.partData(bytes);
        return;
    }
    headerBytes(bytes);
}

void MultipartSplitter::headerBytes(std::string_view bytes) {
    // Look for the separator across the end of what came before.
    std::string window = headerTail_;
    window.append(bytes);
    size_t sep = window.find(kHeaderEnd);
    if (sep == std::string::npos) {
        if (!headerOverflow_) {
            headerBlock_.append(bytes);
            if (headerBlock_.size() > kMaxHeaderBlock) {
                headerOverflow_ = true;
                headerBlock_.clear();
                headerBlock_.shrink_to_fit();
            }
        }
        // Three bytes are enough to recognise a four-byte separator split between pieces. They are
        // kept after an overflow too, so the end of oversized headers is still found.
        headerTail_ = window.substr(window.size() > 3 ? window.size() - 3 : 0);
        return;
    }
    // The separator ends this many bytes into the new piece.
    const size_t consumed = sep + kHeaderEnd.size() - headerTail_.size();
    PartHeaders headers;
    HeaderProblem problem = HeaderProblem::None;
    if (!headerOverflow_) {
        headerBlock_.append(bytes.substr(0, consumed));
        // The separator may have come in over several pieces, so it is appended whole first and
        // then cut off.
        headerBlock_.resize(headerBlock_.size() - kHeaderEnd.size());
        if (headerBlock_.size() > kMaxHeaderBlock) {
            problem = HeaderProblem::TooLarge;
        } else if (auto parsed = parsePartHeaders(headerBlock_)) {
            headers = std::move(*parsed);
        } else {
            // Where splitMultipart throws, the sink is told of the problem with empty headers, and
            // the part's data still follows.
            problem = HeaderProblem::InvalidUtf8;
        }
    } else {
        problem = HeaderProblem::TooLarge;
    }
    headerBlock_.clear();
    headerTail_.clear();
    inBody_ = true;
    sink_.partHeaders(headers, problem);
    // The piece that ends the headers may already hold data: after a tail of "1\r\n", the piece
    // "\r\nhi" has 2 bytes consumed and "hi" passed on.
    if (consumed < bytes.size()) sink_.partData(bytes.substr(consumed));
}

}  // namespace zephra::http
