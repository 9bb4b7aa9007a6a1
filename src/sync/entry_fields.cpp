#include "sync/entry_fields.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/json_util.h"

namespace zephra::entry {

namespace {

// The returned pointer aims into o, so it holds only while o lives and is not modified.
const json::value* member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return nullptr;
    return &it->value();
}

[[noreturn]] void mistyped(std::string_view key, std::string_view expected) {
    throw FieldError(key, expected);
}

}  // namespace

FieldError::FieldError(std::string_view field, std::string_view expected)
    : std::invalid_argument("'" + std::string(field) + "' must be " + std::string(expected)),
      field_(field) {}

std::optional<json::object> optionalObject(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    if (!v) return std::nullopt;
    if (!v->is_object()) mistyped(key, "an object");
    return v->get_object();
}

std::optional<json::array> optionalArray(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) mistyped(key, "a list");
    return v->get_array();
}

std::string text(const json::object& o, std::string_view key, std::string_view fallback) {
    return optionalText(o, key).value_or(std::string(fallback));
}

std::optional<std::string> optionalText(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) mistyped(key, "text");
    return std::string(v->get_string());
}

std::optional<std::int64_t> integer(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // A value may be stored unsigned and still fit. The bound keeps 9223372036854775808 from
    // wrapping to a negative number: it falls through to the error, as 5.0 does, being a double.
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(v->get_uint64());
    }
    mistyped(key, "an integer");
}

json::object parseMetadata(const json::value* value) {
    if (!value) return {};
    if (value->is_object()) return value->get_object();
    if (!value->is_string()) return {};
    try {
        json::value parsed = parseJson(value->get_string());
        if (parsed.is_object()) return std::move(parsed.as_object());
    } catch (const std::exception&) {
    }
    return {};
}

json::object strictMetadata(const json::value* value, bool otherTypesEmpty) {
    if (!value || value->is_null()) return {};
    if (value->is_object()) return value->get_object();
    if (value->is_string()) {
        // Whatever parseJson throws on bad text passes to the caller here.
        json::value parsed = parseJson(value->get_string());
        if (!parsed.is_object()) throw std::invalid_argument("metadata is not a JSON object");
        return std::move(parsed.as_object());
    }
    if (otherTypesEmpty) return {};
    throw std::invalid_argument("metadata is not a JSON object");
}

bool isEdit(std::string_view action) {
    return action == "create" || action == "update";
}

bool isRemoval(std::string_view action) {
    return action == "delete" || action == "trash";
}

std::vector<std::string> ancestry(const json::object& metadata) {
    std::vector<std::string> hashes;
    const json::value* list = metadata.if_contains("ancestry");
    if (!list || !list->is_array()) return hashes;
    for (const json::value& v : list->get_array()) {
        if (v.is_string()) hashes.emplace_back(v.get_string());
    }
    return hashes;
}

std::string textHash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{:016x}", h);
}

std::optional<std::string> contentHash(const json::object& metadata) {
    const json::value* content = metadata.if_contains("content");
    if (!content || !content->is_string()) return std::nullopt;
    return textHash(content->get_string());
}

}  // namespace zephra::entry
