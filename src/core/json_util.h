// JSON text forms of the system: compact answers, two-space indented state files, and order-keeping
// edits of objects (Boost.JSON's plain erase moves the last key into the gap).
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace zephra {

namespace json = boost::json;

// Compact JSON; doubles keep a decimal point ("1.0") as clients expect.
std::string toJson(const json::value& value);

// Two-space indented JSON, the form of every JSON state file.
std::string toPrettyJson(const json::value& value);

// Decodes text; throws std::invalid_argument("FormatException: ...") on malformed input.
json::value parseJson(std::string_view text);

// Removes a key and keeps the order of the others.
void eraseKeyStable(json::object& object, std::string_view key);

// Writes value as indented JSON through writeFileAtomic.
void writeJsonFile(const std::filesystem::path& path, const json::value& value, int mode = 0644);

}  // namespace zephra
