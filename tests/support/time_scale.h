// How long a test waits for a server: the sanitizer build runs several times slower, so
// scripts/sanitize-tests sets ZEPHRA_TEST_TIME_SCALE and the waits of timing-sensitive tests are
// multiplied by it. Only waits are scaled, never the limits a test checks the server keeps.
#pragma once

#include <chrono>

namespace zephra::test {

// ZEPHRA_TEST_TIME_SCALE as a number of at least 1; 1 when unset or not a number.
double timeScale();

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> wait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    return std::chrono::milliseconds(static_cast<long long>(ms.count() * timeScale()));
}

}  // namespace zephra::test
