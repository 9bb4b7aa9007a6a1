/*
 * Reads text fields through textMember, keeping an absent field apart from an empty one in
 * textField, while trimmedField folds both into "".
 */
#include "server/request_fields.h"

#include "core/json_util.h"
#include "core/text.h"

namespace zephra {

std::optional<std::string> textField(const boost::json::object& body, std::string_view key) {
    const auto text = textMember(body, key);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::string trimmedField(const boost::json::object& body, std::string_view key) {
    auto text = textField(body, key);
    return text ? std::string(trimText(*text)) : std::string();
}

}  // namespace zephra
