// One HTTP answer: status, headers and one of three bodies: bytes in memory (owned or shared with a
// cache), a slice of a file
// (sent with sendfile), or a stream the handler writes while the client stays connected.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The writing end of a streamed answer (sent with chunked transfer encoding).
class ResponseStream {
  public:
    virtual ~ResponseStream() = default;
    // Sends the parts, one after the other, as one piece at once; false when the client has gone.
    virtual asio::awaitable<bool> write(std::span<const std::string_view> parts) = 0;
    // Sends bytes at once; false when the client has gone.
    asio::awaitable<bool> write(std::string_view bytes) {
        const std::string_view parts[] = {bytes};
        co_return co_await write(std::span<const std::string_view>(parts));
    }
    virtual bool isOpen() const = 0;
    // Runs fn once when the client disconnects or the server closes the connection.
    virtual void onClose(std::function<void()> fn) = 0;

    // Without suspending: Sent when the socket took the whole piece; Blocked when its send
    // buffer is full, in which case what did not go out is kept and sent first by the next
    // flush() or write(); Closed when the client has gone.
    enum class TryWrite { Sent, Blocked, Closed };
    virtual TryWrite tryWrite(std::span<const std::string_view> parts) = 0;
    // Sends what tryWrite() kept; false when the client has gone.
    virtual asio::awaitable<bool> flush() = 0;
    // Ends the stream at once, without its end mark: the client sees the connection drop.
    virtual void abort() = 0;
};

using StreamFunction = std::function<asio::awaitable<void>(ResponseStream&)>;

// Content types set without allocating (Response::contentType).
inline constexpr std::string_view kJsonType = "application/json";

struct Response {
    bhttp::status status = bhttp::status::ok;
    std::vector<std::pair<std::string, std::string>> headers;
    // The Content-Type when it is a text of static storage (kJsonType): the common answers carry
    // it without allocating. setHeader("Content-Type", ...) replaces it with a header entry.
    std::string_view contentType;
    std::string body;
    // A body kept by a cache (the listings), sent from the cache's own bytes without a copy; used
    // instead of body when set.
    std::shared_ptr<const std::string> sharedBody;
    std::optional<FileSlice> file;
    StreamFunction stream;
    // Media and already compressed bodies set this to false.
    bool compressible = true;
    // Carries the three CORS headers (http/cors.h), sent from one pre-built block.
    bool cors = false;

    // Sets a header, replacing any of the same name (case-insensitive).
    void setHeader(std::string_view name, std::string_view value);
    // A header's value (the CORS ones and contentType included), empty when absent.
    std::string_view header(std::string_view name) const;
};

// The answer's text for a write that failed for want of room (507).
inline constexpr std::string_view kDiskFull = "No space left on device";

Response jsonResponse(const boost::json::value& body, unsigned status = 200);
Response errorResponse(unsigned status, std::string_view message);
Response textResponse(unsigned status, std::string_view text,
                      std::string_view contentType = "text/plain; charset=utf-8");

}  // namespace zephra::http
