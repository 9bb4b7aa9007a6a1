/*
 * Supplies three fixed CORS headers both as a name/value table and as ready-made header lines; the
 * two texts are written out separately, so a change to one must be made in the other. Marking an
 * answer strips its own copies by the table and sets a flag, without adding the headers to its
 * list.
 */
#include "http/cors.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace zephra::http {

namespace {

constexpr std::string_view kCorsBlock =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization\r\n";

}  // namespace

const std::array<std::pair<std::string_view, std::string_view>, 3>& corsHeaders() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> headers = {{
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
    }};
    return headers;
}

std::string_view corsHeaderBlock() {
    return kCorsBlock;
}

void addCorsHeaders(Response& response) {
    const auto& cors = corsHeaders();
    // Names compare without regard to case, so a handler's "access-control-allow-origin" goes too.
    std::erase_if(response.headers, [&](const auto& header) {
        return std::any_of(cors.begin(), cors.end(), [&](const auto& c) {
            return boost::beast::iequals(header.first, c.first);
        });
    });
    response.cors = true;
}

Response preflightResponse() {
    Response r;
    r.status = bhttp::status::no_content;
    addCorsHeaders(r);
    return r;
}

}  // namespace zephra::http
