#include "http/connection_body.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text.h"

namespace zephra::http {

namespace beast = boost::beast;

namespace {

auto tuple_awaitable() {
    return asio::as_tuple(asio::use_awaitable);
}

// The error a failed body read stands for: over the limit, or broken framing (a bad chunk, a
// body the client stopped sending, a connection that failed mid-body).
[[noreturn]] void throwBodyError(const beast::error_code& ec, std::uint64_t limit) {
    if (ec == bhttp::error::body_limit) {
        throw BodyTooLarge("Request body exceeds maximum size of " + humanSize(limit));
    }
    throw MalformedBody(ec.message());
}

}  // namespace

ConnectionBody::ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               FieldArena& arena, const ServerLimits& limits,
                               std::chrono::seconds ioTimeout)
    : stream_(stream),
      buffer_(buffer),
      ioTimeout_(ioTimeout),
      rateGrace_(limits.headerTimeout),
      minRate_(limits.minBodyBytesPerSecond) {
    header_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(FieldAllocator<char>(&arena)));
    header_->header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    header_->body_limit(boost::none);
}

void ConnectionBody::headerDone() {
    if (auto len = header_->content_length()) length_ = *len;
    expectContinue_ =
        beast::iequals(fieldValue(header_->get(), bhttp::field::expect), "100-continue");
    done_ = header_->is_done();
}

const RequestFields& ConnectionBody::fields() const {
    if (header_) return header_->get();
    if (string_) return string_->get();
    return buffer_parser_->get();
}

// Marks the body as taken and refuses, before anything is read, a body whose announced length is
// over the limit.
void ConnectionBody::begin(std::uint64_t limit) {
    if (started_) throw std::logic_error("The request body was already read");
    started_ = true;
    if (!done_ && length_ && *length_ > limit) {
        throw BodyTooLarge("Request body too large: " + humanSize(*length_) + " exceeds limit of " +
                           humanSize(limit));
    }
}

// Tells a client that waits for it to send the body; only when the body is about to be read.
asio::awaitable<void> ConnectionBody::sendContinue() {
    if (!expectContinue_) co_return;
    expectContinue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               asio::use_awaitable);
}

asio::awaitable<std::string> ConnectionBody::readAll(std::uint64_t limit) {
    begin(limit);
    if (done_) co_return std::string();
    co_await sendContinue();
    string_.emplace(std::move(*header_));
    header_.reset();
    string_->body_limit(limit);
    // The same minimum rate as a streamed body: a JSON body trickled a byte at a time is cut
    // with 408 rather than holding the connection for the whole I/O time-out.
    const auto started = std::chrono::steady_clock::now();
    while (!string_->is_done()) {
        const auto window = nextReadWindow(started, string_->get().body().size());
        if (window == std::chrono::steady_clock::duration::zero()) throw BodyTooSlow();
        stream_.expires_after(std::min<std::chrono::steady_clock::duration>(
            ioTimeout_, window + std::chrono::seconds(1)));
        auto [ec, n] =
            co_await bhttp::async_read_some(stream_, buffer_, *string_, tuple_awaitable());
        (void)n;
        if (ec == beast::error::timeout && window < ioTimeout_) throw BodyTooSlow();
        if (ec) throwBodyError(ec, limit);
    }
    done_ = true;
    co_return std::move(string_->get().body());
}

std::chrono::steady_clock::duration ConnectionBody::nextReadWindow(
    std::chrono::steady_clock::time_point started, std::uint64_t received) const {
    using namespace std::chrono;
    const auto elapsed = steady_clock::now() - started;
    // The bytes so far buy this much time at the minimum rate; the grace period always applies.
    const auto earned = duration_cast<steady_clock::duration>(
        duration<double>(static_cast<double>(received) / static_cast<double>(minRate_)));
    const auto allowed = std::max<steady_clock::duration>(rateGrace_, earned);
    if (elapsed >= allowed) return steady_clock::duration::zero();
    return std::min<steady_clock::duration>(ioTimeout_, allowed - elapsed);
}

asio::awaitable<void> ConnectionBody::readChunks(
    std::function<asio::awaitable<void>(std::string_view)> sink, std::uint64_t limit) {
    begin(limit);
    if (done_) co_return;
    co_await sendContinue();
    buffer_parser_.emplace(std::move(*header_));
    header_.reset();
    buffer_parser_->body_limit(limit);
    std::vector<char> chunk(256 * 1024);
    // Beast reads no more than the buffer's free capacity: give it room for full-size reads
    // while the body streams, and give the memory back afterwards.
    buffer_.reserve(buffer_.size() + 64 * 1024);
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    while (!buffer_parser_->is_done()) {
        auto& body = buffer_parser_->get().body();
        body.data = chunk.data();
        body.size = chunk.size();
        const auto window = nextReadWindow(started, received);
        if (window == std::chrono::steady_clock::duration::zero()) throw BodyTooSlow();
        // A read may run a little past the moment the rate falls short, so that a client still
        // sending is told why (408) by the check above; one that sends nothing at all is cut off
        // when the time runs out (the stream closes the socket).
        stream_.expires_after(std::min<std::chrono::steady_clock::duration>(
            ioTimeout_, window + std::chrono::seconds(1)));
        auto [ec, n] =
            co_await bhttp::async_read_some(stream_, buffer_, *buffer_parser_, tuple_awaitable());
        (void)n;
        if (ec == beast::error::timeout && window < ioTimeout_) throw BodyTooSlow();
        if (ec && ec != bhttp::error::need_buffer) throwBodyError(ec, limit);
        size_t got = chunk.size() - body.size;
        received += got;
        if (got > 0) co_await sink(std::string_view(chunk.data(), got));
    }
    buffer_.shrink_to_fit();
    done_ = true;
}

}  // namespace zephra::http
