// One client connection, served request after request: read the header, check it, dispatch, write
// the answer (bytes, a file slice or a stream) and decide whether to keep the connection open.
// HttpServer owns the list of connections and closes them when it stops.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/field_arena.h"
#include "http/idle_deadline.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server_limits.h"

namespace zephra::http {

using Dispatch = std::function<asio::awaitable<Response>(Request&)>;

// What every connection of one listener shares; kept alive by the connections themselves, so a
// connection that outlives its listener still finds it.
struct ConnectionShared {
    Dispatch dispatch;
    ServerLimits limits;
    std::size_t openStreams = 0;
    // Every answer of the dispatch carries the CORS headers (not the connection's own refusals).
    bool corsOnAnswers = false;
    // Open connections by remote address (counted from construction to shutdown).
    std::unordered_map<std::string, std::size_t> perAddress;
};

class ConnectionBody;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(asio::ip::tcp::socket socket, std::shared_ptr<ConnectionShared> shared);

    // Serves requests until the client or the server ends the connection.
    asio::awaitable<void> run();
    // Closes the socket at once and runs the close callbacks of a stream; safe to call twice.
    void shutdown();
    bool closed() const { return closed_; }
    // True from the wait for the next request until its header is whole: such a connection
    // may be closed to make room for a new one, the one waiting longest first.
    bool awaitingHeader() const { return !closed_ && awaitingHeader_; }
    std::chrono::steady_clock::time_point waitingSince() const { return waitingSince_; }
    const std::string& remoteAddress() const { return remote_; }

  private:
    // What the loop does after an answer: serve the next request or end.
    enum class Next { KeepAlive, Close };

    bool parseBufferedHeader(ConnectionBody& body, boost::beast::error_code& error);
    asio::awaitable<bool> readHeader(ConnectionBody& body, boost::beast::error_code error);
    asio::awaitable<void> refuse(Response res);
    std::optional<Response> checkRequest(const ConnectionBody& body, Request& req);
    asio::awaitable<bool> drainBody(ConnectionBody& body);
    asio::awaitable<void> lingerClose();
    asio::awaitable<Next> writeStream(Response& res, unsigned version, bool head);
    asio::awaitable<Next> writeFile(Response& res, unsigned version, bool head, bool keepAlive);
    asio::awaitable<Next> writeSmall(Response& res, unsigned version, bool head, bool keepAlive,
                                     std::string_view acceptEncoding);
    // How far sendSmall() got: all sent, failed, or the rest waits in pending_.
    enum class Sent { Done, Failed, Pending };
    Sent sendSmall(const Response& res, unsigned version, bool head, bool keepAlive);
    asio::awaitable<bool> finishSend();
    void watchForHangUp();

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::shared_ptr<ConnectionShared> shared_;
    std::string remote_;
    // The status line and headers of a small answer (and its body when small), reused from one
    // answer to the next.
    std::string out_;
    // What of the answer in out_ (and its large body) the socket has not taken yet.
    std::array<asio::const_buffer, 2> pending_;
    // The header fields of the request being served; taken back when the next one begins.
    FieldArena arena_;
    // The time-out of the wait for the next request.
    IdleDeadline waitForRequest_;
    bool closed_ = false;
    bool firstRequest_ = true;
    bool awaitingHeader_ = true;
    std::chrono::steady_clock::time_point waitingSince_ = std::chrono::steady_clock::now();
    std::vector<std::function<void()>> onClose_;
};

}  // namespace zephra::http
