// HttpClient: the server's one outbound HTTP(S) client, libcurl driven from the server loop. Calls
// are awaited without blocking the loop; bodies come back whole or are handed piece by piece to a
// sink (for streaming to disk). Redirects are followed here, hop by hop, so that every hop is
// checked against the request's address policy.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace zephra {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent for POST and PUT (and any method when not empty).
    std::string body;
    // The whole exchange; zero means no limit (large downloads rely on the stall limit instead).
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connectTimeout{30000};
    // Gives up when no byte arrives for this long; zero means never.
    std::chrono::seconds stallTimeout{60};
    // Redirects (301, 302, 303, 307, 308 with a Location) followed before the reply is returned
    // as it is; zero returns the first reply.
    int maxRedirects = 10;
    // Plain http only to loopback hosts, for the first address and every redirect.
    bool httpsOnlyRemote = false;
    // Connects only to public addresses: the address a name resolves to (for the first hop and
    // every redirect) must not be loopback, private, link-local, shared, multicast or unspecified
    // (IPv4 and IPv6, mapped forms included). Proxies are not used and connections are not shared
    // with other requests, so the check sees the real peer. A refused address fails with an
    // HttpError naming it.
    bool publicAddressesOnly = false;
    // A body collected in memory larger than this fails the call; zero means kMaxMemoryBody.
    std::uint64_t maxBodyBytes = 0;
};

struct HttpResponse {
    long status = 0;
    // Headers of the final reply, in order.
    HttpHeaders headers;
    // The body when it was collected in memory.
    std::string body;
    // Content-Length of the final reply, when it has one.
    std::optional<std::uint64_t> contentLength;
    // The address that gave the final reply.
    std::string url;

    // First header of that name (case-insensitive); empty when absent.
    std::string header(std::string_view name) const;
};

// Network failures, refused addresses, time limits, bodies over the memory limit.
class HttpError : public std::runtime_error {
  public:
    enum class Kind {
        Network,   // no connection, a broken transfer, the client closed
        Refused,   // the address is not allowed by the request's policy
        Timeout,   // a time limit ran out
        TooLarge,  // the body is over the request's limit
        Status,    // a reply with an error status (raised by callers that check it)
    };
    explicit HttpError(const std::string& message, Kind kind = Kind::Network)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Receives a streamed body. onHead sees the final reply's status and headers before any body
// byte (or at the end when there is no body) and returns false to have the body discarded.
// onData receives the pieces as they arrive; an exception thrown there ends the transfer and
// reaches the caller.
struct BodySink {
    std::function<bool(const HttpResponse& head)> onHead;
    std::function<void(std::string_view piece)> onData;
};

class HttpClient {
  public:
    // Bodies collected in memory larger than this fail the call.
    static constexpr std::uint64_t kMaxMemoryBody = 64ull * 1024 * 1024;

    HttpClient(boost::asio::any_io_executor executor, std::string userAgent);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The reply with its body in memory.
    boost::asio::awaitable<HttpResponse> send(HttpRequest request);
    // The reply's status and headers; the body goes to the sink.
    boost::asio::awaitable<HttpResponse> stream(HttpRequest request, BodySink sink);

    boost::asio::awaitable<HttpResponse> get(std::string url, HttpHeaders headers = {});
    // POST with a JSON body ("Content-Type: application/json").
    boost::asio::awaitable<HttpResponse> postJson(std::string url, std::string jsonBody,
                                                  HttpHeaders headers = {});

    // Ends every transfer in flight (their callers get an HttpError); later calls fail.
    void close();

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// True for an address a request with publicAddressesOnly may connect to (see there).
bool isPublicAddress(const struct sockaddr* address);

// True when the address may be fetched under the policy: http or https, and with
// httpsOnlyRemote plain http only to localhost, 127.0.0.0/8 or ::1.
bool isAllowedUrl(std::string_view url, bool httpsOnlyRemote);

}  // namespace zephra
