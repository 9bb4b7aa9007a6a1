// Quoting what an external program printed in a failure message: its first n characters (not
// bytes, so a multi-byte character is never cut in half; a byte that is not part of a UTF-8
// character counts as one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace zephra {

// A program that ended in failure: what() is the short message ("yt-dlp failed (rc=1): {first
// characters}"), output() everything it printed on its standard error.
class ToolFailure : public BadState {
  public:
    ToolFailure(const std::string& message, std::string output)
        : BadState(message), output_(std::move(output)) {}
    const std::string& output() const { return output_; }

  private:
    std::string output_;
};

std::string firstCharacters(std::string_view text, std::size_t n);

// The number of characters (Unicode code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace zephra
