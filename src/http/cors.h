// The CORS layer in front of the router: OPTIONS is answered at once with 204, every other answer
// gets the same three headers.
#pragma once

#include "http/response.h"

namespace zephra::http {

// Adds (replacing) the three CORS headers.
void addCorsHeaders(Response& response);

// The 204 answer to any OPTIONS request.
Response preflightResponse();

}  // namespace zephra::http
