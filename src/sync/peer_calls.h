// JSON calls to a sync peer at http://{host}:{port}{path}: 10 seconds to connect, no other time
// limit, the bearer header when a token is given. Every failure (no connection, a status other
// than 200, a body that is not a JSON object) gives nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

class HttpClient;
namespace json = boost::json;

boost::asio::awaitable<std::optional<json::object>> _getJson(HttpClient& http,
                                                             const std::string& host,
                                                             std::int64_t port,
                                                             const std::string& path,
                                                             const std::string& token = {});

boost::asio::awaitable<std::optional<json::object>> _postJson(
    HttpClient& http, const std::string& host, std::int64_t port, const std::string& path,
    const json::value& body, const std::string& token = {});

}  // namespace zephra
