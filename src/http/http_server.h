// The HTTP listener: accepts connections on the server loop and gives each its own Connection
// (http/connection.h), which reads the requests, hands them to the dispatch function and writes
// the answers. Keeps the number of open connections, in all and per address, within its limits
// by closing the connection that has waited longest for a request header. Closing the server
// closes every open connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "http/connection.h"

namespace zephra::http {

class HttpServer {
  public:
    HttpServer(asio::io_context& io, Dispatch dispatch, ServerLimits limits = {});
    ~HttpServer();

    // Binds and listens; returns the bound port (useful with port 0). Throws on failure.
    std::uint16_t bind(const std::string& address, std::uint16_t port);
    // Starts accepting on the loop.
    void start();
    // Every answer the dispatch function gives gets the CORS headers (http/cors.h).
    void addCorsToAnswers() { shared_->corsOnAnswers = true; }
    // Stops accepting and closes every open connection.
    void close();

    std::uint16_t port() const { return port_; }
    size_t openConnections() const;
    // The connection limit in force: the configured one, kept below the open-file limit.
    size_t connectionLimit() const { return connectionLimit_; }

  private:
    asio::awaitable<void> acceptLoop();
    bool makeRoom(const std::string* address = nullptr);
    asio::awaitable<void> pause(std::chrono::milliseconds time);

    asio::io_context& io_;
    std::shared_ptr<ConnectionShared> shared_;
    size_t connectionLimit_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    bool closed_ = false;
    // In accept order; ended connections are forgotten in sweeps (see forgetEnded).
    std::list<std::weak_ptr<Connection>> connections_;
    size_t sweepAt_ = 64;

    void forgetEnded();
};

}  // namespace zephra::http
