/*
 * Parses the built-in API description once, stamps the application version into it and serves the
 * serialised text. The document and its text are each made at first use and then shared by later
 * calls, while documentPath separately turns route patterns into the document's notation.
 */
#include "server/openapi_routes.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <stdexcept>

#include "core/version.h"

namespace zephra::openapi {
// Defined by the source file the build generates from server/openapi.json.
std::string_view documentText();
}  // namespace zephra::openapi

namespace zephra::openapi_routes {

namespace json = boost::json;

const json::object& document() {
    static const json::object doc = [] {
        json::value parsed = json::parse(openapi::documentText());
        if (!parsed.is_object())
            throw std::runtime_error("The API description is not a JSON object");
        json::object& object = parsed.as_object();
        object["info"].as_object()["version"] = appVersion;
        return std::move(object);
    }();
    return doc;
}

// "/api/jobs/<id>/retry" becomes "/api/jobs/{id}/retry", and "/media/<path|.+>" becomes
// "/media/{path}".
std::string documentPath(std::string_view pattern) {
    std::string path;
    size_t i = 0;
    while (i < pattern.size()) {
        const size_t open = pattern.find('<', i);
        if (open == std::string_view::npos) break;
        const size_t close = pattern.find('>', open);
        // An unclosed "<" is not a parameter: the rest of the pattern is copied as it stands.
        if (close == std::string_view::npos) break;
        std::string_view inside = pattern.substr(open + 1, close - open - 1);
        path.append(pattern.substr(i, open - i));
        // Without a "|" find gives npos, and substr then takes the whole inside as the name.
        path.append("{").append(inside.substr(0, inside.find('|'))).append("}");
        i = close + 1;
    }
    path.append(pattern.substr(i));
    return path;
}

boost::asio::awaitable<http::Response> serve(RouteContext) {
    static const std::string body = json::serialize(document());
    co_return http::textResponse(200, body, "application/json");
}

}  // namespace zephra::openapi_routes
