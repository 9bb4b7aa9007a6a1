#include "http/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zephra::http {

using tcp = asio::ip::tcp;

HttpServer::HttpServer(asio::io_context& io, Dispatch dispatch)
    : io_(io), dispatch_(std::move(dispatch)), acceptor_(io) {}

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
            continue;  // e.g. too many open files: keep serving the others
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<Connection>(std::move(socket), dispatch_);
        // Forget connections that have ended so the list stays short.
        connections_.remove_if([](const auto& w) { return w.expired(); });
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

}  // namespace zephra::http
