/*
 * Sets and finds the headers of an answer, and builds the JSON, error and text answers. A
 * Content-Type can sit in the contentType view or in the headers list; setHeader clears the view
 * when it stores an entry, so the answer does not carry both.
 */
#include "http/response.h"

#include <boost/beast/core/string.hpp>

#include "core/json_util.h"
#include "http/cors.h"

namespace zephra::http {

namespace {

bool isContentType(std::string_view name) {
    return boost::beast::iequals(name, "Content-Type");
}

}  // namespace

void Response::setHeader(std::string_view name, std::string_view value) {
    if (!contentType.empty() && isContentType(name)) contentType = {};
    for (auto& [k, v] : headers) {
        if (boost::beast::iequals(k, name)) {
            v = std::string(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::string(value));
}

std::string_view Response::header(std::string_view name) const {
    // The CORS headers come first, so they hide an entry of the same name in headers.
    if (cors) {
        for (const auto& [k, v] : corsHeaders()) {
            if (boost::beast::iequals(k, name)) return v;
        }
    }
    for (const auto& [k, v] : headers) {
        if (boost::beast::iequals(k, name)) return v;
    }
    if (!contentType.empty() && isContentType(name)) return contentType;
    return {};
}

Response jsonResponse(const boost::json::value& body, unsigned status) {
    Response r;
    r.status = static_cast<bhttp::status>(status);
    // contentType is only a view and kJsonType is a constant that outlives each response, so
    // nothing is copied.
    r.contentType = kJsonType;
    r.body = toJson(body);
    return r;
}

Response errorResponse(unsigned status, std::string_view message) {
    boost::json::object o;
    o["error"] = message;
    return jsonResponse(o, status);
}

Response textResponse(unsigned status, std::string_view text, std::string_view contentType) {
    Response r;
    r.status = static_cast<bhttp::status>(status);
    // The caller's text may not outlive the response, so it is copied into headers instead of
    // being kept as a view in contentType.
    r.headers.emplace_back("Content-Type", std::string(contentType));
    r.body = std::string(text);
    return r;
}

}  // namespace zephra::http
