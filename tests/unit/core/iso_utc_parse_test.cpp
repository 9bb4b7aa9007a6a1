// Reading the UTC ISO-8601 texts back into time points.
#include <gtest/gtest.h>

#include "core/time_format.h"

using namespace zephra;
using namespace std::chrono;

// Checks parseIsoUtc as the inverse of isoUtc and then on texts that isoUtc would not write. The
// result is optional: a time point for a text that is accepted, empty for one that is refused,
// with no exception to catch.
TEST(ParseIsoUtc, ReadsBackWhatIsoUtcWrites) {
    const Clock::time_point t = Clock::time_point(seconds(1772356502)) + microseconds(123456);
    EXPECT_EQ(isoUtc(t), "2026-03-01T09:15:02.123456Z");
    EXPECT_EQ(parseIsoUtc(isoUtc(t)), t);
    const Clock::time_point leap = Clock::time_point(seconds(951782400));  // 2000-02-29
    EXPECT_EQ(parseIsoUtc(isoUtc(leap)), leap);
}

TEST(ParseIsoUtc, AcceptsOtherFractionLengthsAndNoZone) {
    const Clock::time_point base = Clock::time_point(seconds(1772356502));
    EXPECT_EQ(parseIsoUtc("2026-03-01T09:15:02Z"), base);
    EXPECT_EQ(parseIsoUtc("2026-03-01T09:15:02"), base);
    EXPECT_EQ(parseIsoUtc("2026-03-01 09:15:02"), base);
    // The digits are read as a fraction of a second, so ".5" is 500 milliseconds and not 5.
    EXPECT_EQ(parseIsoUtc("2026-03-01T09:15:02.5Z"), base + milliseconds(500));
    EXPECT_EQ(parseIsoUtc("2026-03-01T09:15:02.123Z"), base + milliseconds(123));
    // Digits after the sixth are cut off, not rounded: .1234567 gives 123456 microseconds, while
    // rounding would give 123457.
    EXPECT_EQ(parseIsoUtc("2026-03-01T09:15:02.1234567Z"), base + microseconds(123456));
}

TEST(ParseIsoUtc, RefusesOtherTexts) {
    // A date without a time, month 13, hour 24, a dot without digits, an offset other than Z and
    // trailing characters all give an empty result.
    for (const char* text :
         {"", "next tuesday", "2026-03-01", "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z",
          "2026-03-01T09:15:02.Z", "2026-03-01T09:15:02+01:00", "2026-03-01T09:15:02Zx",
          "2026/03/01T09:15:02Z", "20260301T091502Z"}) {
        EXPECT_FALSE(parseIsoUtc(text)) << text;
    }
}
