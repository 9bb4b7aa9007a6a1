/*
 * Reads text from a JSON body: textField keeps an absent or null field apart from an empty one,
 * and trimmedField folds them together.
 */
#include "server/request_fields.h"

#include <stdexcept>

#include "core/text.h"

namespace zephra {

std::optional<std::string> textField(const boost::json::object& body, std::string_view key) {
    const auto* v = body.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        throw std::invalid_argument("The field '" + std::string(key) + "' is not a string");
    }
    return std::string(v->get_string());
}

std::string trimmedField(const boost::json::object& body, std::string_view key) {
    // Another JSON type still throws here.
    auto text = textField(body, key);
    return text ? std::string(trimText(*text)) : std::string();
}

}  // namespace zephra
