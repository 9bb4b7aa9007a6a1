// Answering with a file the way media is served: its MIME type by extension (else
// application/octet-stream), "Accept-Ranges: bytes", and a "Range: bytes=START-[END]" header
// answered with 206 and that slice (416 when it cannot be satisfied). Bodies are not compressed.
#pragma once

#include <filesystem>
#include <string_view>

#include "http/response.h"

namespace zephra::http {

// The answer for an existing regular file; throws std::filesystem::filesystem_error when its
// size cannot be read.
Response rangedFileResponse(const std::filesystem::path& file, std::string_view rangeHeader);

}  // namespace zephra::http
