/*
 * Reads the wait multiplier from the environment on each call.
 */
#include "support/time_scale.h"

#include <cstdlib>

namespace zephra::test {

double timeScale() {
    const char* text = std::getenv("ZEPHRA_TEST_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // The whole text must parse: "3x" stops at the x and gives 1, as does "0.5".
    return end != text && *end == '\0' && scale >= 1.0 ? scale : 1.0;
}

}  // namespace zephra::test
