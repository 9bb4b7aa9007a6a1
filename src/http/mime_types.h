// Content types looked up from a file name's extension.
#pragma once

#include <string_view>

namespace zephra::http {

// The type for the name's extension (lower-cased), or empty when unknown.
std::string_view mimeTypeFor(std::string_view fileName);

}  // namespace zephra::http
