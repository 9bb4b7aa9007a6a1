#include "http/http_server.h"

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zephra::http {

using tcp = asio::ip::tcp;

namespace {

// Descriptors kept free for everything else the server opens: databases, files being served or
// written, pipes to external programs.
constexpr rlim_t kReservedDescriptors = 64;

// The configured limit, kept below the process's open-file limit so that accepting never fails
// for want of descriptors while an idle connection could make room.
size_t effectiveLimit(size_t configured) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return configured;
    const rlim_t usable =
        r.rlim_cur > 2 * kReservedDescriptors ? r.rlim_cur - kReservedDescriptors : r.rlim_cur / 2;
    return std::max<size_t>(1, std::min<size_t>(configured, static_cast<size_t>(usable)));
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, Dispatch dispatch, ServerLimits limits)
    : io_(io),
      shared_(std::make_shared<ConnectionShared>(
          ConnectionShared{std::move(dispatch), limits, 0, false, {}})),
      connectionLimit_(effectiveLimit(limits.maxConnections)),
      acceptor_(io) {}

HttpServer::~HttpServer() {
    close();
}

std::uint16_t HttpServer::bind(const std::string& address, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    return port_;
}

void HttpServer::start() {
    // sendfile has no flag against SIGPIPE: without this, a client that hangs up while a file is
    // sent would end the whole process. Socket writes then fail with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    asio::co_spawn(io_, acceptLoop(), asio::detached);
}

void HttpServer::close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    auto conns = std::move(connections_);
    for (auto& weak : conns) {
        if (auto c = weak.lock()) c->shutdown();
    }
}

asio::awaitable<void> HttpServer::acceptLoop() {
    while (!closed_) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted || closed_) co_return;
            // Out of descriptors (or another passing failure): free one if an idle connection
            // can give it, else wait a moment instead of failing again at once.
            if (!makeRoom()) co_await pause(std::chrono::milliseconds(50));
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (connections_.size() >= sweepAt_) forgetEnded();
        // One address may hold only so many: past it, room is made among its own connections.
        const auto remote = socket.remote_endpoint(ignored);
        const std::string address = ignored ? std::string() : remote.address().to_string();
        const auto held = shared_->perAddress.find(address);
        if (held != shared_->perAddress.end() &&
            held->second >= shared_->limits.maxConnectionsPerAddress && !makeRoom(&address)) {
            socket.close(ignored);  // its connections are all busy: this one is refused
            continue;
        }
        if (connections_.size() >= connectionLimit_) forgetEnded();
        if (connections_.size() >= connectionLimit_ && !makeRoom()) {
            socket.close(ignored);  // every connection is busy: this one cannot be served
            continue;
        }
        auto conn = std::make_shared<Connection>(std::move(socket), shared_);
        connections_.push_back(conn);
        // The coroutine's parameter keeps the connection alive while it is served.
        asio::co_spawn(
            io_,
            [](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
                co_await c->run();
            }(std::move(conn)),
            asio::detached);
    }
}

size_t HttpServer::openConnections() const {
    return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [](const auto& w) { return !w.expired(); }));
}

// Drops the connections that have ended. Run when the list has doubled since the last sweep
// (and at the limit), so thousands of connections cost linear time in all, not per accept.
void HttpServer::forgetEnded() {
    connections_.remove_if([](const auto& w) { return w.expired(); });
    sweepAt_ = std::max<size_t>(64, 2 * connections_.size());
}

// Closes the connection that has waited longest for its next request or for the rest of its
// header (of one address when given): a client that sends a header a byte at a time holds its
// place only until newer clients need it. False when none is waiting.
bool HttpServer::makeRoom(const std::string* address) {
    auto oldest = connections_.end();
    std::chrono::steady_clock::time_point since{};
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        auto c = it->lock();
        if (!c || !c->awaitingHeader()) continue;
        if (address && c->remoteAddress() != *address) continue;
        if (oldest == connections_.end() || c->waitingSince() < since) {
            oldest = it;
            since = c->waitingSince();
        }
    }
    if (oldest == connections_.end()) return false;
    if (auto c = oldest->lock()) c->shutdown();
    connections_.erase(oldest);
    return true;
}

asio::awaitable<void> HttpServer::pause(std::chrono::milliseconds time) {
    asio::steady_timer timer(io_, time);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace zephra::http
