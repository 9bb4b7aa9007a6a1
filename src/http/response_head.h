// The status line and header block of an answer held in memory, written by hand into the
// connection's reused buffer so that a small answer leaves in one write with its body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/response.h"

namespace zephra::http {

// True for the statuses that never carry a body nor a Content-Length (1xx, 204, 304).
bool isBodylessStatus(bhttp::status status);

// Appends "HTTP/1.x <code> <reason>", the response's headers (the CORS block when marked), the
// Connection header keepAlive calls for (HTTP/1.1 says "close", HTTP/1.0 "keep-alive"),
// Content-Length when given, and the blank line. The response's own Connection,
// Content-Length and Transfer-Encoding headers are left out: the connection decides them.
void appendResponseHead(std::string& out, const Response& res, unsigned version, bool keepAlive,
                        std::optional<std::uint64_t> contentLength);

}  // namespace zephra::http
