/*
 * Converts between clock time points and ISO-style texts. The two UTC writers share utcParts for
 * splitting a time and utcSeconds for the part up to the seconds, and differ just in how they
 * print the fraction. parseIsoUtc reads what both produce, keeping microseconds. localTimestamp
 * stands apart: it uses the process's time zone and drops the fraction.
 */
#include "core/time_format.h"

#include <fmt/format.h>

#include <ctime>
#include <utility>

namespace zephra {

namespace {

// Calendar fields in UTC and the microseconds within the second.
std::pair<std::tm, long> utcParts(Clock::time_point t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    long frac = static_cast<long>(us % 1000000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1
    // microsecond, secs 0 and frac -1 become -1 and 999999, which prints as 23:59:59.999999 on the
    // day before.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return {tm, frac};
}

std::string utcSeconds(const std::tm& tm) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string isoUtc(Clock::time_point t) {
    const auto [tm, frac] = utcParts(t);
    return fmt::format("{}.{:06}Z", utcSeconds(tm), frac);
}

std::string isoUtcMillis(Clock::time_point t) {
    const auto [tm, frac] = utcParts(t);
    // The zero padding matters: frac 5000 prints as ".005", and 5001 as ".005001".
    if (frac % 1000 == 0) return fmt::format("{}.{:03}Z", utcSeconds(tm), frac / 1000);
    return fmt::format("{}.{:06}Z", utcSeconds(tm), frac);
}

std::optional<Clock::time_point> parseIsoUtc(std::string_view text) {
    auto digits = [&](size_t pos, size_t count, int& out) {
        if (pos + count > text.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length test comes first, so the fixed positions read after it all exist.
    if (text.size() < 19 || !digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) ||
        text[7] != '-' || !digits(8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' ||
        !digits(17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    size_t pos = 19;
    long micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        const size_t start = ++pos;
        // Weight of the first fraction digit in microseconds: ".5" gives 500000. After six digits
        // scale reaches 0, so further digits are accepted but add nothing.
        long scale = 100000;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    if (pos < text.size() && text[pos] == 'Z') ++pos;
    // Leftover text is refused, including an offset such as "+01:00".
    if (pos != text.size()) return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone; mktime would shift them.
    const std::time_t secs = timegm(&tm);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(secs) + std::chrono::microseconds(micros)));
}

// The text carries no zone mark, so parseIsoUtc would accept it but take it as UTC.
std::string localTimestamp(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace zephra
