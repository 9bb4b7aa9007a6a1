#include "http/json_body.h"

#include <boost/json/parse.hpp>
#include <string>

namespace zephra::http {

namespace {

[[noreturn]] void invalidBody(const std::string& reason) {
    throw RequestError(400, "Invalid JSON body: " + reason);
}

}  // namespace

asio::awaitable<boost::json::object> readJsonObject(Request& request, EmptyBody empty) {
    std::string text;
    try {
        text = co_await request.readBody();
    } catch (const BodyTooSlow& e) {
        // Told as an upload is.
        throw RequestError(e.status(), "Failed to read request body: " + e.reason());
    } catch (const MalformedBody& e) {
        // A body that ended before its length or its last chunk is no JSON text either.
        invalidBody(e.reason());
    }
    if (text.empty()) {
        if (empty == EmptyBody::IsEmptyObject) co_return boost::json::object{};
        invalidBody("the body is empty");
    }
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) invalidBody(ec.message());
    if (!value.is_object()) invalidBody("not a JSON object");
    co_return std::move(value.get_object());
}

}  // namespace zephra::http
