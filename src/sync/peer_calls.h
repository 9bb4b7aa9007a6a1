// JSON calls to a sync peer at http://{host}:{port}{path}: 10 seconds to connect, given up when
// no byte arrives for kPeerStallLimit, the bearer header when a token is given. Every failure (no
// connection, a stall, a status other than 200, a body that is not a JSON object) gives nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

class HttpClient;
struct HttpRequest;
namespace json = boost::json;

// Calls and file downloads from a peer end when nothing arrives for this long.
constexpr std::chrono::seconds kPeerStallLimit{30};

// The request of one call (exposed for its tests).
HttpRequest peerRequest(const std::string& method, const std::string& host, std::int64_t port,
                        const std::string& path, const std::string& token);

boost::asio::awaitable<std::optional<json::object>> _getJson(HttpClient& http,
                                                             const std::string& host,
                                                             std::int64_t port,
                                                             const std::string& path,
                                                             const std::string& token = {});

boost::asio::awaitable<std::optional<json::object>> _postJson(
    HttpClient& http, const std::string& host, std::int64_t port, const std::string& path,
    const json::value& body, const std::string& token = {});

}  // namespace zephra
