/*
 * Builds HTTP requests to a peer and runs them as coroutines on the caller's HttpClient. The GET
 * and POST calls differ only in the request they prepare; both pass it to one helper that yields
 * the parsed object or nothing, so a caller cannot tell why a call failed.
 */
#include "sync/peer_calls.h"

#include <fmt/format.h>

#include <chrono>

#include "core/json_util.h"
#include "net/http_client.h"

namespace zephra {

// The parts are joined unescaped, so path must bring its own leading slash: port 8080 and "/x" end
// in ":8080/x".
HttpRequest peerRequest(const std::string& method, const std::string& host, std::int64_t port,
                        const std::string& path, const std::string& token) {
    HttpRequest request;
    request.method = method;
    request.url = fmt::format("http://{}:{}{}", host, port, path);
    request.connectTimeout = std::chrono::seconds(10);
    // A connection whose peer went away while the network was cut (its reply or its closing
    // lost) would otherwise be waited on for ever, and with it every later sync cycle.
    request.stallTimeout = kPeerStallLimit;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    return request;
}

namespace {

// Takes the request by value so the coroutine frame owns it; http is only referenced and must
// outlive the call.
boost::asio::awaitable<std::optional<json::object>> exchange(HttpClient& http,
                                                             HttpRequest request) {
    try {
        const HttpResponse response = co_await http.send(std::move(request));
        // Tested before parsing; even a 204 counts as failure.
        if (response.status != 200) co_return std::nullopt;
        json::value body = parseJson(response.body);
        if (!body.is_object()) co_return std::nullopt;
        co_return std::move(body.as_object());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

// The coroutine starts only when awaited, so the referenced arguments must stay alive until it
// finishes.
boost::asio::awaitable<std::optional<json::object>> _getJson(HttpClient& http,
                                                             const std::string& host,
                                                             std::int64_t port,
                                                             const std::string& path,
                                                             const std::string& token) {
    co_return co_await exchange(http, peerRequest("GET", host, port, path, token));
}

boost::asio::awaitable<std::optional<json::object>> _postJson(
    HttpClient& http, const std::string& host, std::int64_t port, const std::string& path,
    const json::value& body, const std::string& token) {
    HttpRequest request = peerRequest("POST", host, port, path, token);
    request.headers.emplace_back("Content-Type", "application/json");
    // Serialised when the coroutine runs, not when it is created.
    request.body = toJson(body);
    co_return co_await exchange(http, std::move(request));
}

}  // namespace zephra
