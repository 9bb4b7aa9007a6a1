// Reading members of entries and change records received from peers: texts and integers with
// their defaults, and the metadata object in its lenient and strict readings. A member of the
// wrong JSON type fails with FieldError naming it.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::entry {

namespace json = boost::json;

// A member of the wrong JSON type, named: "'seq' must be an integer". The sync routes answer it
// with 400; in a received record it fails that record alone.
class FieldError : public std::invalid_argument {
  public:
    FieldError(std::string_view field, std::string_view expected);
    const std::string& field() const { return field_; }

  private:
    std::string field_;
};

// The member as an object; nothing when absent or null.
std::optional<json::object> optionalObject(const json::object& o, std::string_view key);
// The member as a list; nothing when absent or null.
std::optional<json::array> optionalArray(const json::object& o, std::string_view key);

// The member's text; fallback when absent or null.
std::string text(const json::object& o, std::string_view key, std::string_view fallback = "");
// The member's text; nothing when absent or null.
std::optional<std::string> optionalText(const json::object& o, std::string_view key);
// The member's integer; nothing when absent or null.
std::optional<std::int64_t> integer(const json::object& o, std::string_view key);

// Lenient: JSON text of an object → that object; other text, bad JSON or any other value → {}.
json::object parseMetadata(const json::value* value);
// Strict: JSON text must decode to an object; an object is copied; absent or null → {};
// any other value → {} when otherTypesEmpty, else it fails.
json::object strictMetadata(const json::value* value, bool otherTypesEmpty);

// "create"/"update" are edits, "delete"/"trash" removals.
bool isEdit(std::string_view action);
bool isRemoval(std::string_view action);

// What an entry of a draft was made having seen: metadata "ancestry", the hashes of the texts the
// draft held before it, newest first (at most kAncestryDepth). Empty for entries without one.
constexpr std::size_t kAncestryDepth = 16;
std::vector<std::string> ancestry(const json::object& metadata);
// The hash an ancestry names a text by (FNV-1a, 64 bits, in hexadecimal): the same on every server.
std::string textHash(std::string_view text);
// The hash of the text an entry's metadata carries; nothing without one.
std::optional<std::string> contentHash(const json::object& metadata);

}  // namespace zephra::entry
