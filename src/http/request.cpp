#include "http/request.h"

#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace zephra::http {

std::string_view fieldValue(const RequestFields& fields, bhttp::field name) {
    for (const auto& f : fields) {
        if (f.name() == name) return f.value();
    }
    return {};
}

std::string_view fieldValue(const RequestFields& fields, std::string_view name) {
    for (const auto& f : fields) {
        const std::string_view n = f.name_string();
        if (n.size() == name.size() && boost::beast::iequals(n, name)) return f.value();
    }
    return {};
}

std::string_view Request::header(std::string_view name) const {
    return fieldValue(fields(), name);
}

std::optional<std::string> Request::queryParam(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return std::nullopt;
}

namespace {

// The characters a path may hold as they are (RFC 3986 pchar without percent-encoding, and "/"),
// as a table: the check runs for every character of every request's path.
constexpr auto kPlainPathChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("/-._~!$&'()*+,;=:@")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

// A path of plain characters with no query: the origin form as it is, with nothing to decode.
bool isPlainPath(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    for (char c : target) {
        if (!kPlainPathChars[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

}  // namespace

bool parseTarget(std::string_view target, std::string& path,
                 std::vector<std::pair<std::string, std::string>>& query) {
    query.clear();
    if (target.empty()) return false;
    // Most requests (every API call without a query) take this way round the full parse.
    if (isPlainPath(target)) {
        path.assign(target);
        return true;
    }
    if (target.front() == '/') {
        auto r = boost::urls::parse_origin_form(target);
        if (!r) return false;
        path = std::string(r->encoded_path());
        for (auto p : r->params()) query.emplace_back(p.key, p.has_value ? p.value : std::string());
        return true;
    }
    auto r = boost::urls::parse_absolute_uri(target);
    if (!r) return false;
    path = std::string(r->encoded_path());
    if (path.empty()) path = "/";
    if (path.front() != '/') return false;
    for (auto p : r->params()) query.emplace_back(p.key, p.has_value ? p.value : std::string());
    return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto r = boost::urls::make_pct_string_view(text);
    if (!r) return std::nullopt;
    return r->decode();
}

}  // namespace zephra::http
