/*
 * Turns JSON values into text and back, and reads or edits members of decoded objects. Both text
 * forms go through the recursive write, which appends to one string, and an indent of 0 switches
 * its line breaks off. The member readers share one pattern: absent or null gives nothing, a wrong
 * type throws with the path built by memberPath, and a match is returned as a view or pointer into
 * the caller's object.
 */
#include "core/json_util.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "core/fs.h"

namespace zephra {

namespace {

void appendDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<size_t>(end - buf));
    out += text;
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

void appendString(std::string& out, std::string_view s) {
    out += json::serialize(json::string_view(s.data(), s.size()));
}

// depth is the nesting level of v itself: its items go one level deeper and its closing bracket
// returns to depth. With indent 2, an item of an array at depth 1 starts after 4 spaces and the
// closing bracket after 2.
void write(std::string& out, const json::value& v, int indent, int depth) {
    const bool pretty = indent > 0;
    auto newline = [&](int level) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<size_t>(level * indent), ' ');
    };
    switch (v.kind()) {
        case json::kind::null:
            out += "null";
            break;
        case json::kind::bool_:
            out += v.get_bool() ? "true" : "false";
            break;
        case json::kind::int64:
            out += std::to_string(v.get_int64());
            break;
        case json::kind::uint64:
            out += std::to_string(v.get_uint64());
            break;
        case json::kind::double_:
            appendDouble(out, v.get_double());
            break;
        case json::kind::string:
            appendString(out, v.get_string());
            break;
        case json::kind::array: {
            const auto& a = v.get_array();
            out += '[';
            bool first = true;
            for (const auto& item : a) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                write(out, item, indent, depth + 1);
            }
            // An empty array skips this break and stays "[]" even in the indented form.
            if (!a.empty()) newline(depth);
            out += ']';
            break;
        }
        case json::kind::object: {
            const auto& o = v.get_object();
            out += '{';
            bool first = true;
            for (const auto& kv : o) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                appendString(out, kv.key());
                out += pretty ? ": " : ":";
                write(out, kv.value(), indent, depth + 1);
            }
            if (!o.empty()) newline(depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string toJson(const json::value& value) {
    std::string out;
    write(out, value, 0, 0);
    return out;
}

std::string toPrettyJson(const json::value& value) {
    std::string out;
    write(out, value, 2, 0);
    return out;
}

// The error_code overload keeps Boost's own exception type from callers; failureText puts "Invalid
// argument(s): " before this message.
json::value parseJson(std::string_view text) {
    boost::system::error_code ec;
    json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
    if (ec) throw std::invalid_argument("FormatException: " + ec.message());
    return v;
}

std::string memberPath(std::string_view where, std::string_view key) {
    std::string path(where);
    if (!path.empty()) path += '.';
    path += key;
    return path;
}

// An empty string is still a value, distinct from nullopt. The view points into object, so it must
// not be used after that member is changed or the object destroyed.
std::optional<std::string_view> textMember(const json::object& object, std::string_view key,
                                           std::string_view where) {
    const json::value* v = object.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw InvalidField(memberPath(where, key), "must be text");
    return std::string_view(v->get_string());
}

const json::array* arrayMember(const json::object& object, std::string_view key,
                               std::string_view where) {
    const json::value* v = object.if_contains(key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) throw InvalidField(memberPath(where, key), "must be an array");
    return &v->get_array();
}

const json::object* objectMember(const json::object& object, std::string_view key,
                                 std::string_view where) {
    const json::value* v = object.if_contains(key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_object()) throw InvalidField(memberPath(where, key), "must be an object");
    return &v->get_object();
}

// Rebuilds the object without the key, moving the values across, so the cost grows with the number
// of members. Pointers and views taken from the object earlier must not be used afterwards.
void eraseKeyStable(json::object& object, std::string_view key) {
    if (!object.contains(key)) return;
    // Using the same storage lets the final move assignment take over the new table instead of
    // copying its elements.
    json::object kept(object.storage());
    kept.reserve(object.size());
    for (auto& kv : object) {
        if (kv.key() != key) kept.emplace(kv.key(), std::move(kv.value()));
    }
    object = std::move(kept);
}

// The text is complete before the file is touched, so a failure while serializing leaves the old
// file as it was.
void writeJsonFile(const std::filesystem::path& path, const json::value& value, int mode) {
    writeFileAtomic(path, toPrettyJson(value), mode);
}

}  // namespace zephra
