#include "http/cors.h"

namespace zephra::http {

void addCorsHeaders(Response& response) {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

Response preflightResponse() {
    Response r;
    r.status = bhttp::status::no_content;
    addCorsHeaders(r);
    return r;
}

}  // namespace zephra::http
