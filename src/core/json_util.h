// JSON text forms of the system: compact answers, two-space indented state files, and order-keeping
// edits of objects (Boost.JSON's plain erase moves the last key into the gap).
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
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

// Readers of a decoded object's members for what comes from outside (request bodies, peers).
// Absent and null read as nothing; another JSON type throws InvalidField (core/errors.h) naming
// the member by its path: `where` is the path of the object itself ("" at the top, "drafts[2]").
std::string memberPath(std::string_view where, std::string_view key);
std::optional<std::string_view> textMember(const json::object& object, std::string_view key,
                                           std::string_view where = {});
const json::array* arrayMember(const json::object& object, std::string_view key,
                               std::string_view where = {});
const json::object* objectMember(const json::object& object, std::string_view key,
                                 std::string_view where = {});

// Removes a key and keeps the order of the others.
void eraseKeyStable(json::object& object, std::string_view key);

// Writes value as indented JSON through writeFileAtomic.
void writeJsonFile(const std::filesystem::path& path, const json::value& value, int mode = 0644);

}  // namespace zephra
