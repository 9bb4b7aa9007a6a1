// Fuzzing of the Range header parser against a regular-expression reference.
// Input: [8 bytes file size][header...].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "http/byte_range.h"

using namespace zephra::http;

namespace {

// Tests for overflow before multiplying, as unsigned arithmetic would wrap silently.
// 18446744073709551615 is still computed exactly, while a last digit of 6 returns the maximum.
std::uint64_t saturating(const std::string& digits) {
    std::uint64_t v = 0;
    for (char ch : digits) {
        const auto d = static_cast<std::uint64_t>(ch - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 8 || size > 512) return 0;
    std::uint64_t fileSize;
    std::memcpy(&fileSize, data, 8);
    // Limits sizes to below 2^40 and keeps 0 possible, so empty files are covered as well.
    fileSize %= 1ull << 40;
    const std::string header(reinterpret_cast<const char*>(data + 8), size - 8);
    const RangeRequest got = parseRange(header, fileSize);

    // The search accepts a match anywhere in the header and uses the first one. A suffix form such
    // as bytes=-5 lacks the leading digits, so the expected result stays Whole.
    static const std::regex pattern(R"(bytes=(\d+)-(\d*))");
    std::smatch m;
    RangeRequest::Kind want = RangeRequest::Kind::Whole;
    std::uint64_t start = 0, end = 0;
    if (std::regex_search(header, m, pattern)) {
        start = saturating(m[1].str());
        end = m[2].length() > 0 ? saturating(m[2].str()) : (fileSize == 0 ? 0 : fileSize - 1);
        // The test for zero comes first because fileSize - 1 would wrap. For a size of 100,
        // bytes=10-500 gives 10 to 99, while bytes=100- and bytes=50-20 are unsatisfiable.
        if (fileSize == 0 || start > fileSize - 1) {
            want = RangeRequest::Kind::Unsatisfiable;
        } else {
            if (end > fileSize - 1) end = fileSize - 1;
            want = start > end ? RangeRequest::Kind::Unsatisfiable : RangeRequest::Kind::Slice;
        }
    }
    if (got.kind != want) std::abort();
    if (want == RangeRequest::Kind::Slice) {
        if (got.range.start != start || got.range.end != end) std::abort();
        if (got.range.end >= fileSize || got.range.start > got.range.end) std::abort();
    }
    return 0;
}
