// The Range header of media requests: the first "bytes=START-[END]" in the header picks one
// slice of the file; an END past the last byte means the last byte. Suffix ranges ("bytes=-500")
// do not match and get the whole file; of several ranges only the first counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zephra::http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    std::uint64_t length() const { return end - start + 1; }
};

struct RangeRequest {
    enum class Kind { Whole, Slice, Unsatisfiable };
    Kind kind = Kind::Whole;
    ByteRange range;  // for Slice
};

// What a Range header asks of a file of fileSize bytes. A start past the last byte (or after the
// end) cannot be satisfied.
RangeRequest parseRange(std::string_view header, std::uint64_t fileSize);

}  // namespace zephra::http
