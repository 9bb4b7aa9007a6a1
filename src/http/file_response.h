// Answering with a file the way media is served: its MIME type by extension (else
// application/octet-stream), "Accept-Ranges: bytes", and a "Range: bytes=START-[END]" header
// answered with 206 and that slice (416 when it cannot be satisfied). Bodies are not compressed.
// The files are uploads and downloads, not the server's own pages, so a browser must never run
// them in the server's origin: every answer says "X-Content-Type-Options: nosniff", and a type a
// browser would run (HTML, SVG, XML, JavaScript) comes with "Content-Security-Policy: sandbox"
// and "Content-Disposition: attachment". Images, audio and video stay inline.
#pragma once

#include <filesystem>
#include <string_view>

#include "http/response.h"

namespace zephra::http {

// The answer for an existing regular file; throws std::filesystem::filesystem_error when its
// size cannot be read.
Response rangedFileResponse(const std::filesystem::path& file, std::string_view rangeHeader);

// True for the content types a browser renders as a document or runs as script.
bool isActiveContentType(std::string_view mime);

}  // namespace zephra::http
