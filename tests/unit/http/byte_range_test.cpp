// The Range header against a file of known size, as a table.
#include <gtest/gtest.h>

#include "http/byte_range.h"

using zephra::http::parseRange;
using Kind = zephra::http::RangeRequest::Kind;

TEST(ByteRange, Table) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    const Case cases[] = {
        {"", 10, Kind::Whole},
        {"bytes=0-1", 10, Kind::Slice, 0, 1},
        {"bytes=5-", 10, Kind::Slice, 5, 9},
        {"bytes=5-99", 10, Kind::Slice, 5, 9},
        {"bytes=9-9", 10, Kind::Slice, 9, 9},
        {"bytes=0-0", 1, Kind::Slice, 0, 0},
        {"bytes=2-3,5-6", 10, Kind::Slice, 2, 3},
        {"x bytes=4-5", 10, Kind::Slice, 4, 5},
        {"bytes=x, bytes=7-", 10, Kind::Slice, 7, 9},
        {"bytes=-500", 10, Kind::Whole},
        {"bytes=", 10, Kind::Whole},
        {"bytes=3", 10, Kind::Whole},
        {"Bytes=1-2", 10, Kind::Whole},
        {"bytes=10-", 10, Kind::Unsatisfiable},
        {"bytes=10-20", 10, Kind::Unsatisfiable},
        {"bytes=6-3", 10, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"bytes=18446744073709551616-", 10, Kind::Unsatisfiable},
        {"bytes=0-18446744073709551616999", 10, Kind::Slice, 0, 9},
        {"bytes=4294967296-4294967300", 8589934592ull, Kind::Slice, 4294967296ull, 4294967300ull},
    };
    for (const auto& c : cases) {
        const auto r = parseRange(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header << " / " << c.size;
        if (c.kind == Kind::Slice) {
            EXPECT_EQ(r.range.start, c.start) << c.header;
            EXPECT_EQ(r.range.end, c.end) << c.header;
            EXPECT_EQ(r.range.length(), c.end - c.start + 1) << c.header;
        }
    }
}
