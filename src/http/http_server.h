// The HTTP listener: accepts connections on the server loop, reads each request's header, hands
// the request to the dispatch function and writes its answer (gzip when the client accepts it,
// files with sendfile, streams chunked). Keep-alive, Expect: 100-continue and HEAD are handled
// here; handlers never see the socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace zephra::http {

using Dispatch = std::function<asio::awaitable<Response>(Request&)>;

class HttpServer {
  public:
    HttpServer(asio::io_context& io, Dispatch dispatch);
    ~HttpServer();

    // Binds and listens; returns the bound port (useful with port 0). Throws on failure.
    std::uint16_t bind(const std::string& address, std::uint16_t port);
    // Starts accepting on the loop.
    void start();
    // Stops accepting and closes every open connection.
    void close();

    std::uint16_t port() const { return port_; }
    size_t openConnections() const { return connections_.size(); }

  private:
    struct Connection;
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(std::shared_ptr<Connection> conn);

    asio::io_context& io_;
    Dispatch dispatch_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    bool closed_ = false;
    std::list<std::weak_ptr<Connection>> connections_;
};

}  // namespace zephra::http
