// One HTTP request as handlers see it: method, path, decoded query, headers, the texts captured by
// the route pattern (still URL-encoded) and a body that is read only when the handler asks for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/field_arena.h"

namespace zephra::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Default limit for bodies read whole into memory (JSON requests); the largest legitimate one is
// an import of every draft. The server's settings may set another (Request::jsonBodyLimit).
inline constexpr std::uint64_t kJsonBodyLimit = 32ull * 1024 * 1024;

// A request the client got wrong in a way the handler cannot answer itself: the connection
// answers {"error": message} with the status and closes.
class RequestError : public std::runtime_error {
  public:
    RequestError(unsigned status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    unsigned status() const { return status_; }

  private:
    unsigned status_;
};

// The body is larger than the reader's limit (413).
class BodyTooLarge : public RequestError {
  public:
    explicit BodyTooLarge(const std::string& message = "Request body too large")
        : RequestError(413, message) {}
};

// The body's framing is broken: bad chunks, or the client stopped sending before its end (400).
// reason() is the parser's word for what was wrong.
class MalformedBody : public RequestError {
  public:
    explicit MalformedBody(const std::string& reason)
        : RequestError(400, "Malformed request body: " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

  protected:
    MalformedBody(unsigned status, const std::string& reason)
        : RequestError(status, "Malformed request body: " + reason), reason_(reason) {}

  private:
    std::string reason_;
};

// The client sends its body slower than the server's minimum rate (408); the connection closes.
class BodyTooSlow : public MalformedBody {
  public:
    BodyTooSlow() : MalformedBody(408, "the body arrives too slowly") {}
};

// Where a request's headers and body come from: the live connection, or a string in tests.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    virtual const RequestFields& fields() const = 0;
    virtual std::optional<std::uint64_t> contentLength() const = 0;
    // Reads the whole body; throws BodyTooLarge past limit (at once when Content-Length says so)
    // and MalformedBody when its framing is broken.
    virtual asio::awaitable<std::string> readAll(std::uint64_t limit) = 0;
    // Hands the body to sink piece by piece as it arrives; throws as readAll does.
    virtual asio::awaitable<void> readChunks(
        std::function<asio::awaitable<void>(std::string_view)> sink, std::uint64_t limit) = 0;
};

// The first value of a header field, empty when absent. The list is read in arrival order rather
// than searched through the fields' index: a request has a handful of fields, most of them of
// another length than the name asked for, and each request asks for several.
std::string_view fieldValue(const RequestFields& fields, bhttp::field name);
std::string_view fieldValue(const RequestFields& fields, std::string_view name);

struct Request {
    std::string method;                                      // upper case, as sent
    std::string target;                                      // as sent: path and query
    std::string path;                                        // URL-encoded path, starting with "/"
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::vector<std::string> params;                         // captures, URL-encoded
    std::string remoteAddress;
    BodyReader* body = nullptr;
    // The limit readBody() applies.
    std::uint64_t jsonBodyLimit = kJsonBodyLimit;

    const RequestFields& fields() const { return body->fields(); }
    // Header value, empty when absent.
    std::string_view header(std::string_view name) const;
    // First query parameter of that name.
    std::optional<std::string> queryParam(std::string_view name) const;
    asio::awaitable<std::string> readBody() { return body->readAll(jsonBodyLimit); }
    asio::awaitable<std::string> readBody(std::uint64_t limit) { return body->readAll(limit); }
};

// Splits a request target into path and decoded query; false when it is no valid origin-form or
// absolute-form target.
bool parseTarget(std::string_view target, std::string& path,
                 std::vector<std::pair<std::string, std::string>>& query);

// Percent-decodes a URL-encoded path segment or capture; nothing when the encoding is invalid.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace zephra::http
