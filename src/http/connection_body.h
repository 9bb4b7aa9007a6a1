// The body of the request a connection is serving, read from the socket only when the handler
// asks: whole (JSON) or piece by piece (uploads), with the limit checked from Content-Length
// before anything is read and Expect: 100-continue answered just before the first read.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>

#include "http/field_arena.h"
#include "http/request.h"
#include "http/server_limits.h"

namespace zephra::http {

class ConnectionBody : public BodyReader {
  public:
    // The header's fields are kept in arena, which must outlive this body and not be reset
    // before it is gone.
    ConnectionBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                   FieldArena& arena, const ServerLimits& limits, std::chrono::seconds ioTimeout);

    template <class Body>
    using Parser = bhttp::request_parser<Body, FieldAllocator<char>>;

    Parser<bhttp::empty_body>& headerParser() { return *header_; }
    // Called once the header has been read.
    void headerDone();

    const RequestFields& fields() const override;
    std::optional<std::uint64_t> contentLength() const override { return length_; }
    bool finished() const { return done_; }
    bool started() const { return started_; }

    asio::awaitable<std::string> readAll(std::uint64_t limit) override;
    asio::awaitable<void> readChunks(std::function<asio::awaitable<void>(std::string_view)> sink,
                                     std::uint64_t limit) override;

  private:
    void begin(std::uint64_t limit);
    // The deadline of the next read of a streamed body: the moment its average rate since
    // started would fall below the minimum, or the I/O time-out when that comes first.
    std::chrono::steady_clock::duration nextReadWindow(
        std::chrono::steady_clock::time_point started, std::uint64_t received) const;
    asio::awaitable<void> sendContinue();

    boost::beast::tcp_stream& stream_;
    boost::beast::flat_buffer& buffer_;
    std::chrono::seconds ioTimeout_;
    std::chrono::seconds rateGrace_;
    std::uint64_t minRate_;
    std::optional<Parser<bhttp::empty_body>> header_;
    std::optional<Parser<bhttp::string_body>> string_;
    std::optional<Parser<bhttp::buffer_body>> buffer_parser_;
    std::optional<std::uint64_t> length_;
    bool expectContinue_ = false;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace zephra::http
