// The system's time texts: UTC ISO-8601 with fractional seconds and "Z" (users and sync), and the
// local "YYYY-MM-DDTHH:MM:SS" of module log lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

using Clock = std::chrono::system_clock;

// e.g. "2026-12-15T04:21:54.123456Z" (microseconds).
std::string isoUtc(Clock::time_point t);
inline std::string isoUtcNow() {
    return isoUtc(Clock::now());
}

// The sync form: milliseconds, with three more digits when the microsecond part is not zero, e.g.
// "2025-03-01T09:30:12.345Z" or "2025-03-01T09:30:12.345678Z".
std::string isoUtcMillis(Clock::time_point t);

// Reads the UTC form back: "YYYY-MM-DDTHH:MM:SS", optional fraction of any length, optional "Z".
// Nothing when the text is not in that form.
std::optional<Clock::time_point> parseIsoUtc(std::string_view text);

// e.g. "2026-12-15T05:21:54" in local time.
std::string localTimestamp(Clock::time_point t);
inline std::string localTimestampNow() {
    return localTimestamp(Clock::now());
}

}  // namespace zephra
