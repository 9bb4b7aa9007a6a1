/*
 * Writes an answer's status line and headers straight into the caller's string, in the order they
 * go over the wire. The handler's own framing headers are dropped: Connection and Content-Length
 * come from the arguments instead. appendResponseHead() does not consult isBodylessStatus(), so
 * the caller has to pass no contentLength for such a status.
 */
#include "http/response_head.h"

#include <boost/beast/core/string.hpp>
#include <charconv>

#include "http/cors.h"

namespace zephra::http {

namespace {

// Headers whose value follows from how the connection sends the answer, not from the handler.
bool isFramingHeader(std::string_view name) {
    using boost::beast::iequals;
    // Header names compare without regard to case, so "content-length" is caught too.
    return iequals(name, "Connection") || iequals(name, "Content-Length") ||
           iequals(name, "Transfer-Encoding");
}

void appendNumber(std::string& out, std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

}  // namespace

bool isBodylessStatus(bhttp::status status) {
    const unsigned code = static_cast<unsigned>(status);
    return (code >= 100 && code < 200) || code == 204 || code == 304;
}

void appendResponseHead(std::string& out, const Response& res, unsigned version, bool keepAlive,
                        std::optional<std::uint64_t> contentLength) {
    // version is 11 for HTTP/1.1 and 10 for HTTP/1.0.
    if (res.status == bhttp::status::ok && version >= 11) {
        out.append("HTTP/1.1 200 OK\r\n");  // most answers: one copy instead of four pieces
    } else {
        out.append(version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
        appendNumber(out, static_cast<unsigned>(res.status));
        out.push_back(' ');
        const auto reason = bhttp::obsolete_reason(res.status);
        out.append(reason.data(), reason.size());
        out.append("\r\n");
    }
    if (!res.contentType.empty())
        out.append("Content-Type: ").append(res.contentType).append("\r\n");
    for (const auto& [name, value] : res.headers) {
        if (isFramingHeader(name)) continue;
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (res.cors) out.append(corsHeaderBlock());
    if (version >= 11 && !keepAlive) out.append("Connection: close\r\n");
    if (version < 11 && keepAlive) out.append("Connection: keep-alive\r\n");
    // A length of zero is still written; only an empty optional leaves the header out.
    if (contentLength) {
        out.append("Content-Length: ");
        appendNumber(out, *contentLength);
        out.append("\r\n");
    }
    out.append("\r\n");
}

}  // namespace zephra::http
