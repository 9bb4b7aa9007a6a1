// Reading the fields of a JSON request body the way the idea routes expect them.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The text of a field; nothing when it is absent or null. Throws InvalidField (answered 400
// "'key' must be text") when the field holds another JSON type.
std::optional<std::string> textField(const boost::json::object& body, std::string_view key);

// The field's text trimmed, "" when absent or null.
std::string trimmedField(const boost::json::object& body, std::string_view key);

}  // namespace zephra
