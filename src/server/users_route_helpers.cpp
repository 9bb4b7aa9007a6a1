#include "server/users_route_helpers.h"

#include <charconv>
#include <stdexcept>

#include "core/json_util.h"

namespace zephra::users_routes {

http::Response requireAdmin(const std::optional<UserRecord>& user) {
    return user ? errorResp(403, "Admin access required") : unauthorizedResp();
}

std::optional<std::string> optionalText(const json::object& body, std::string_view key) {
    const json::value* v = body.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        throw std::invalid_argument("Field '" + std::string(key) + "' is not a string");
    }
    return std::string(v->get_string());
}

std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string trimmedText(const json::object& body, std::string_view key) {
    return trim(optionalText(body, key).value_or(""));
}

std::string pathParam(const http::Request& request, size_t index) {
    const std::string& raw = request.params.at(index);
    return http::percentDecode(raw).value_or(raw);
}

std::int64_t queryInteger(const http::Request& request, std::string_view name,
                          std::int64_t fallback) {
    const auto text = request.queryParam(name);
    if (!text) return fallback;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return fallback;
    }
    return value;
}

json::array toArray(const std::vector<json::object>& rows) {
    json::array out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row);
    return out;
}

}  // namespace zephra::users_routes
