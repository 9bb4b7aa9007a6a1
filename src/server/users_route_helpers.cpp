/*
 * Holds the admin refusal, the lenient readers of path and query values, and the copying of rows
 * into a JSON array.
 */
#include "server/users_route_helpers.h"

#include <charconv>
#include <stdexcept>

#include "core/json_util.h"

namespace zephra::users_routes {

// Does not look at the role, so call it only after isAdmin has said no; an admin would get the 403
// too.
http::Response requireAdmin(const std::optional<UserRecord>& user) {
    return user ? errorResp(403, "Admin access required") : unauthorizedResp();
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
    // from_chars accepts a minus sign but no plus. "+5" gives 5, while "12x" and numbers beyond 64
    // bits give the fallback.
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
