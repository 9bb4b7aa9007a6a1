// Requests built in memory, for testing handlers and the router without a socket.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"

namespace zephra::test {

class StringBody : public http::BodyReader {
  public:
    explicit StringBody(std::string body) : body_(std::move(body)) {}
    http::RequestFields headers;

    const http::RequestFields& fields() const override { return headers; }
    std::optional<std::uint64_t> contentLength() const override { return body_.size(); }
    boost::asio::awaitable<std::string> readAll(std::uint64_t limit) override;
    boost::asio::awaitable<void> readChunks(
        std::function<boost::asio::awaitable<void>(std::string_view)> sink,
        std::uint64_t limit) override;

  private:
    std::string body_;
};

// A request with its body; keep it alive while the request is used.
struct FakeRequest {
    std::unique_ptr<StringBody> body;
    http::Request request;
};

FakeRequest makeRequest(const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string body = {});

// Runs an awaitable to completion on a private loop and returns its result.
template <class T>
T runAwaitable(boost::asio::awaitable<T> aw);

}  // namespace zephra::test

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zephra::test {

template <class T>
T runAwaitable(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
    io.run();
    return future.get();
}

}  // namespace zephra::test
