// The CORS layer in front of the router: OPTIONS is answered at once with 204, every other answer
// gets the same three headers. They never change, so they are kept as one pre-built block that
// the connection copies into the answer as it is.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "http/response.h"

namespace zephra::http {

// The three CORS headers, name and value.
const std::array<std::pair<std::string_view, std::string_view>, 3>& corsHeaders();

// The same three as header lines ("Name: value\r\n" each).
std::string_view corsHeaderBlock();

// Marks the answer to carry the three CORS headers; headers of the same names the handler set
// are dropped (the CORS values replace them).
void addCorsHeaders(Response& response);

// The 204 answer to any OPTIONS request.
Response preflightResponse();

}  // namespace zephra::http
