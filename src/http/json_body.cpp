/*
 * Reads the whole request body, parses it and moves the object out, with the caller choosing what
 * an empty body means.
 */
#include "http/json_body.h"

#include <stdexcept>
#include <string>

#include "core/json_util.h"

namespace zephra::http {

asio::awaitable<boost::json::object> readJsonObject(Request& request, EmptyBody empty) {
    const std::string text = co_await request.readBody();
    // Just a body of zero bytes counts as empty; one of blanks still goes to the parser.
    if (text.empty() && empty == EmptyBody::IsEmptyObject) co_return boost::json::object{};
    boost::json::value value = parseJson(text);
    if (!value.is_object()) throw std::invalid_argument("The request body is not a JSON object");
    co_return std::move(value.get_object());
}

}  // namespace zephra::http
