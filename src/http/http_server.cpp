#include "http/http_server.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>

#include "core/text.h"
#include "http/compression.h"

namespace zephra::http {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeaderTimeout = 120s;
constexpr auto kIoTimeout = 300s;
constexpr std::uint64_t kDrainLimit = 1024 * 1024;
constexpr size_t kHeaderLimit = 64 * 1024;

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

// Refuses a body whose announced length is over the limit before any of it is read.
void checkAnnouncedLength(std::optional<std::uint64_t> length, std::uint64_t limit) {
    if (length && *length > limit) {
        throw BodyTooLarge("Request body too large: " + humanSize(*length) + " exceeds limit of " +
                           humanSize(limit));
    }
}

// True when the request names a transfer coding other than chunked, which this server cannot
// decode (answered 501).
bool hasUnknownTransferCoding(const bhttp::fields& fields) {
    auto it = fields.find(bhttp::field::transfer_encoding);
    if (it == fields.end()) return false;
    for (auto coding : bhttp::token_list{it->value()}) {
        if (!beast::iequals(coding, "chunked")) return true;
    }
    return false;
}

}  // namespace

struct HttpServer::Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    bool closed = false;
    std::vector<std::function<void()>> onClose;

    void shutdown() {
        if (closed) return;
        closed = true;
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
        auto callbacks = std::move(onClose);
        for (auto& fn : callbacks) fn();
    }
};

namespace {

// The body of the request being served, read from the connection only when the handler asks.
class ConnectionBody : public BodyReader {
  public:
    ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer)
        : stream_(stream), buffer_(buffer) {
        header_.emplace();
        header_->header_limit(kHeaderLimit);
        header_->body_limit(boost::none);
    }

    bhttp::request_parser<bhttp::empty_body>& headerParser() { return *header_; }

    // Called once the header has been read.
    void headerDone() {
        if (auto len = header_->content_length()) length_ = *len;
        expectContinue_ = beast::iequals(header_->get()[bhttp::field::expect], "100-continue");
        done_ = header_->is_done();
    }

    const bhttp::fields& fields() const override {
        if (header_) return header_->get();
        if (string_) return string_->get();
        return buffer_parser_->get();
    }

    std::optional<std::uint64_t> contentLength() const override { return length_; }

    bool finished() const { return done_; }
    bool started() const { return started_; }

    asio::awaitable<std::string> readAll(std::uint64_t limit) override {
        begin();
        if (done_) co_return std::string();
        checkAnnouncedLength(length_, limit);
        co_await sendContinue();
        string_.emplace(std::move(*header_));
        header_.reset();
        string_->body_limit(limit);
        stream_.expires_after(kIoTimeout);
        auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, *string_, tuple_awaitable());
        (void)n;
        if (ec) throwBodyError(ec, limit);
        done_ = true;
        co_return std::move(string_->get().body());
    }

    asio::awaitable<void> readChunks(std::function<asio::awaitable<void>(std::string_view)> sink,
                                     std::uint64_t limit) override {
        begin();
        if (done_) co_return;
        checkAnnouncedLength(length_, limit);
        co_await sendContinue();
        buffer_parser_.emplace(std::move(*header_));
        header_.reset();
        buffer_parser_->body_limit(limit);
        std::vector<char> chunk(256 * 1024);
        // Beast reads no more than the buffer's free capacity: give it room for full-size reads
        // while the body streams, and give the memory back afterwards.
        buffer_.reserve(buffer_.size() + 64 * 1024);
        while (!buffer_parser_->is_done()) {
            auto& body = buffer_parser_->get().body();
            body.data = chunk.data();
            body.size = chunk.size();
            stream_.expires_after(kIoTimeout);
            auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, *buffer_parser_,
                                                           tuple_awaitable());
            (void)n;
            if (ec && ec != bhttp::error::need_buffer) throwBodyError(ec, limit);
            size_t got = chunk.size() - body.size;
            if (got > 0) co_await sink(std::string_view(chunk.data(), got));
        }
        buffer_.shrink_to_fit();
        done_ = true;
    }

  private:
    void begin() {
        if (started_) throw std::logic_error("The request body was already read");
        started_ = true;
    }

    asio::awaitable<void> sendContinue() {
        if (!expectContinue_) co_return;
        expectContinue_ = false;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                   asio::use_awaitable);
    }

    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
    std::optional<bhttp::request_parser<bhttp::string_body>> string_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> buffer_parser_;
    std::optional<std::uint64_t> length_;
    bool expectContinue_ = false;
    bool started_ = false;
    bool done_ = false;
};

// Chunked writer of a streamed answer.
class ChunkedStream : public ResponseStream {
  public:
    ChunkedStream(beast::tcp_stream& stream, std::vector<std::function<void()>>& onClose,
                  const bool& closed)
        : stream_(stream), onClose_(onClose), closed_(closed) {}

    asio::awaitable<bool> write(std::string_view bytes) override {
        if (closed_ || failed_) co_return false;
        if (bytes.empty()) co_return true;
        auto [ec, n] = co_await asio::async_write(
            stream_, bhttp::make_chunk(asio::const_buffer(bytes.data(), bytes.size())),
            tuple_awaitable());
        (void)n;
        if (ec) failed_ = true;
        co_return !ec;
    }
    bool isOpen() const override { return !closed_ && !failed_; }
    void onClose(std::function<void()> fn) override {
        if (closed_) {
            fn();
            return;
        }
        onClose_.push_back(std::move(fn));
    }

  private:
    beast::tcp_stream& stream_;
    std::vector<std::function<void()>>& onClose_;
    const bool& closed_;
    bool failed_ = false;
};

template <class Message>
void copyHeaders(Message& msg, const Response& res) {
    for (const auto& [name, value] : res.headers) msg.set(name, value);
}

void maybeCompress(Response& res, std::string_view acceptEncoding) {
    if (!res.compressible || res.body.size() < kMinCompressSize) return;
    if (!res.header("Content-Encoding").empty()) return;
    if (!isCompressibleType(res.header("Content-Type"))) return;
    if (!acceptsGzip(acceptEncoding)) return;
    res.body = gzipCompress(res.body);
    res.setHeader("Content-Encoding", "gzip");
    res.setHeader("Vary", "Accept-Encoding");
}

}  // namespace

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
    beast::error_code ec;
    acceptor_.close(ec);
    auto conns = std::move(connections_);
    for (auto& weak : conns) {
        if (auto c = weak.lock()) c->shutdown();
    }
}

asio::awaitable<void> HttpServer::acceptLoop() {
    while (!closed_) {
        auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable());
        if (ec) {
            if (ec == asio::error::operation_aborted || closed_) co_return;
            continue;  // e.g. too many open files: keep serving the others
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<Connection>(std::move(socket));
        // Forget connections that have ended so the list stays short.
        connections_.remove_if([](const auto& w) { return w.expired(); });
        connections_.push_back(conn);
        asio::co_spawn(io_, serve(std::move(conn)), asio::detached);
    }
}

asio::awaitable<void> HttpServer::serve(std::shared_ptr<Connection> conn) {
    auto& stream = conn->stream;
    std::string remote;
    {
        beast::error_code ec;
        auto ep = stream.socket().remote_endpoint(ec);
        if (!ec) remote = ep.address().to_string();
    }
    try {
        while (!conn->closed) {
            ConnectionBody body(stream, conn->buffer);
            auto& parser = body.headerParser();
            stream.expires_after(kHeaderTimeout);
            auto [ec, n] =
                co_await bhttp::async_read_header(stream, conn->buffer, parser, tuple_awaitable());
            (void)n;
            if (ec) {
                if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                    ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                    bhttp::response<bhttp::string_body> bad{bhttp::status::bad_request, 11};
                    bad.set(bhttp::field::content_type, "text/plain; charset=utf-8");
                    bad.body() = "Bad Request";
                    bad.keep_alive(false);
                    bad.prepare_payload();
                    co_await bhttp::async_write(stream, bad, tuple_awaitable());
                }
                break;
            }

            const bool keepAliveWanted = parser.get().keep_alive();
            const unsigned version = parser.get().version();
            Request req;
            req.method = std::string(parser.get().method_string());
            req.target = std::string(parser.get().target());
            req.remoteAddress = remote;
            std::string acceptEncoding(parser.get()[bhttp::field::accept_encoding]);
            body.headerDone();
            req.body = &body;

            Response res;
            if (!parseTarget(req.target, req.path, req.query)) {
                res = textResponse(400, "Bad Request");
                res.setHeader("Connection", "close");
            } else if (hasUnknownTransferCoding(parser.get())) {
                res = errorResponse(501, "Unsupported transfer encoding");
                res.setHeader("Connection", "close");
            } else {
                try {
                    res = co_await dispatch_(req);
                } catch (const RequestError& e) {
                    res = errorResponse(e.status(), e.what());
                    res.setHeader("Connection", "close");
                } catch (const std::exception&) {
                    res = textResponse(500, "Internal Server Error");
                }
            }
            if (conn->closed) break;

            bool keepAlive = keepAliveWanted && !res.stream && res.header("Connection") != "close";
            if (!body.finished()) {
                // A body the handler did not read must be consumed before the next request.
                auto len = body.contentLength();
                if (!body.started() && len && *len <= kDrainLimit) {
                    try {
                        co_await body.readAll(kDrainLimit);
                    } catch (const std::exception&) {
                        keepAlive = false;
                    }
                } else {
                    keepAlive = false;
                }
            }

            const bool head = req.method == "HEAD";
            stream.expires_after(kIoTimeout);

            if (res.stream) {
                stream.expires_never();
                bhttp::response<bhttp::empty_body> msg{res.status, version};
                copyHeaders(msg, res);
                // The connection ends with the stream; a Connection header the handler set stays.
                if (res.header("Connection").empty()) msg.keep_alive(false);
                msg.chunked(true);
                bhttp::response_serializer<bhttp::empty_body> sr{msg};
                auto [wec, wn] = co_await bhttp::async_write_header(stream, sr, tuple_awaitable());
                (void)wn;
                if (wec || head) break;
                // Notice at once when the client goes away (streams only ever write).
                asio::co_spawn(
                    io_,
                    [conn]() -> asio::awaitable<void> {
                        char sink[512];
                        for (;;) {
                            auto [rec, rn] = co_await conn->stream.socket().async_read_some(
                                asio::buffer(sink), tuple_awaitable());
                            (void)rn;
                            if (rec) break;
                        }
                        conn->shutdown();
                    },
                    asio::detached);
                ChunkedStream chunked(stream, conn->onClose, conn->closed);
                co_await res.stream(chunked);
                if (!conn->closed) {
                    co_await asio::async_write(stream, bhttp::make_chunk_last(), tuple_awaitable());
                }
                break;
            }

            if (res.file) {
                int fd = ::open(res.file->path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    res = textResponse(500, "Internal Server Error");
                } else {
                    bhttp::response<bhttp::empty_body> msg{res.status, version};
                    copyHeaders(msg, res);
                    msg.keep_alive(keepAlive);
                    msg.content_length(res.file->length);
                    bhttp::response_serializer<bhttp::empty_body> sr{msg};
                    auto [wec, wn] =
                        co_await bhttp::async_write_header(stream, sr, tuple_awaitable());
                    (void)wn;
                    bool ok = !wec;
                    if (ok && !head) {
                        auto& sock = stream.socket();
                        beast::error_code nbec;
                        sock.native_non_blocking(true, nbec);
                        off_t offset = static_cast<off_t>(res.file->offset);
                        std::uint64_t left = res.file->length;
                        while (ok && left > 0) {
                            size_t want =
                                static_cast<size_t>(std::min<std::uint64_t>(left, 1 << 20));
                            ssize_t sent = ::sendfile(sock.native_handle(), fd, &offset, want);
                            if (sent > 0) {
                                left -= static_cast<std::uint64_t>(sent);
                            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                                auto [wait_ec] = co_await sock.async_wait(tcp::socket::wait_write,
                                                                          tuple_awaitable());
                                ok = !wait_ec;
                            } else {
                                ok = false;  // file shrank or socket failed: end the connection
                            }
                        }
                    }
                    ::close(fd);
                    if (!ok) break;
                    if (!keepAlive) break;
                    continue;
                }
            }

            maybeCompress(res, acceptEncoding);
            bhttp::response<bhttp::string_body> msg{res.status, version};
            copyHeaders(msg, res);
            msg.keep_alive(keepAlive);
            if (head) {
                msg.content_length(res.body.size());
            } else {
                msg.body() = std::move(res.body);
                msg.prepare_payload();
            }
            auto [wec, wn] = co_await bhttp::async_write(stream, msg, tuple_awaitable());
            (void)wn;
            if (wec || !keepAlive) break;
        }
    } catch (const std::exception&) {
        // The connection is dropped; the server goes on.
    }
    conn->shutdown();
}

}  // namespace zephra::http
