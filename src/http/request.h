// One HTTP request as handlers see it: method, path, decoded query, headers, the texts captured by
// the route pattern (still URL-encoded) and a body that is read only when the handler asks for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Limit for bodies read whole into memory (JSON requests).
inline constexpr std::uint64_t kJsonBodyLimit = 64ull * 1024 * 1024;

// The body is larger than the reader's limit.
class BodyTooLarge : public std::runtime_error {
  public:
    BodyTooLarge() : std::runtime_error("Request body too large") {}
};

// Where a request's headers and body come from: the live connection, or a string in tests.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    virtual const bhttp::fields& fields() const = 0;
    virtual std::optional<std::uint64_t> contentLength() const = 0;
    // Reads the whole body; throws BodyTooLarge past limit.
    virtual asio::awaitable<std::string> readAll(std::uint64_t limit) = 0;
    // Hands the body to sink piece by piece as it arrives; throws BodyTooLarge past limit.
    virtual asio::awaitable<void> readChunks(
        std::function<asio::awaitable<void>(std::string_view)> sink, std::uint64_t limit) = 0;
};

struct Request {
    std::string method;                                      // upper case, as sent
    std::string target;                                      // as sent: path and query
    std::string path;                                        // URL-encoded path, starting with "/"
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::vector<std::string> params;                         // captures, URL-encoded
    std::string remoteAddress;
    BodyReader* body = nullptr;

    const bhttp::fields& fields() const { return body->fields(); }
    // Header value, empty when absent.
    std::string_view header(std::string_view name) const;
    // First query parameter of that name.
    std::optional<std::string> queryParam(std::string_view name) const;
    asio::awaitable<std::string> readBody(std::uint64_t limit = kJsonBodyLimit) {
        return body->readAll(limit);
    }
};

// Splits a request target into path and decoded query; false when it is no valid origin-form or
// absolute-form target.
bool parseTarget(std::string_view target, std::string& path,
                 std::vector<std::pair<std::string, std::string>>& query);

// Percent-decodes a URL-encoded path segment or capture; nothing when the encoding is invalid.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace zephra::http
