#include "http/connection.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/offload.h"
#include "http/compression.h"
#include "http/connection_body.h"
#include "http/cors.h"
#include "http/response_head.h"

namespace zephra::http {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kIoTimeout = 300s;
constexpr std::uint64_t kDrainLimit = 1024 * 1024;
constexpr size_t kFirstRead = 4096;
// Bodies up to this size are copied behind the header block and sent in the same write.
constexpr size_t kInlineBody = 16 * 1024;
// The per-connection output buffer is given back when an answer made it larger than this.
constexpr size_t kOutBufferKeep = 64 * 1024;

auto tuple_awaitable() {
    return asio::as_tuple(asio::use_awaitable);
}

// True when the request names a transfer coding other than chunked, which this server cannot
// decode.
bool hasUnknownTransferCoding(const RequestFields& fields) {
    const std::string_view codings = fieldValue(fields, bhttp::field::transfer_encoding);
    if (codings.empty()) return false;
    for (auto coding : bhttp::token_list{codings}) {
        if (!beast::iequals(coding, "chunked")) return true;
    }
    return false;
}

// The writing end of a streamed answer: each write is one chunk.
class ChunkedStream : public ResponseStream {
  public:
    ChunkedStream(beast::tcp_stream& stream, std::vector<std::function<void()>>& onClose,
                  const bool& closed)
        : stream_(stream),
          fd_(stream.socket().native_handle()),
          onClose_(onClose),
          closed_(closed) {}

    asio::awaitable<bool> write(std::span<const std::string_view> parts) override {
        if (tryWrite(parts) == TryWrite::Closed) co_return false;
        co_return co_await flush();
    }

    // One chunk: its size in hex, the parts, CRLF, in one gathered write. Most chunks fit the
    // socket's send buffer; what does not is copied to kept_ and goes out with flush(). The write
    // is a plain non-blocking sendmsg on the descriptor: the event fan-out calls this for
    // thousands of streams in a row, and every layer between it and the kernel costs there.
    TryWrite tryWrite(std::span<const std::string_view> parts) override {
        if (!isOpen()) return TryWrite::Closed;
        std::size_t total = 0;
        for (std::string_view p : parts) total += p.size();
        if (total == 0) return TryWrite::Sent;
        char head[24];
        const auto [end, ec] = std::to_chars(head, head + 16, total, 16);
        (void)ec;
        std::memcpy(end, "\r\n", 2);
        const std::size_t headSize = static_cast<std::size_t>(end - head) + 2;
        // On the stack: writing to the stream's own memory for every chunk would dirty a page
        // per stream in a fan-out to thousands of them.
        boost::container::small_vector<iovec, 8> buffers;
        buffers.push_back({head, headSize});
        for (std::string_view p : parts) {
            if (!p.empty()) buffers.push_back({const_cast<char*>(p.data()), p.size()});
        }
        buffers.push_back({const_cast<char*>("\r\n"), 2});
        std::size_t written = 0;
        // Bytes kept from an earlier chunk go first: this one waits behind them.
        if (kept_.empty() && !flushing_) {
            msghdr msg{};
            msg.msg_iov = buffers.data();
            msg.msg_iovlen = buffers.size();
            const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                failed_ = true;
                return TryWrite::Closed;
            }
            written = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (written == headSize + total + 2) return TryWrite::Sent;
        }
        for (const iovec& b : buffers) {
            const std::size_t skip = std::min(written, b.iov_len);
            written -= skip;
            kept_.append(static_cast<const char*>(b.iov_base) + skip, b.iov_len - skip);
        }
        return TryWrite::Blocked;
    }

    asio::awaitable<bool> flush() override {
        // Another flush is already sending: it sends what is kept too, and the caller waits for
        // nothing (a stream has one writer).
        if (flushing_) co_return isOpen();
        flushing_ = true;
        while (isOpen() && !kept_.empty()) {
            sending_.swap(kept_);
            auto [aec, n] = co_await asio::async_write(stream_.socket(), asio::buffer(sending_),
                                                       tuple_awaitable());
            (void)n;
            sending_.clear();
            if (aec) failed_ = true;
        }
        flushing_ = false;
        if (!isOpen()) kept_.clear();
        co_return isOpen();
    }

    // A reset rather than an orderly close: the kernel drops what the client left unread at once.
    void abort() override {
        if (!isOpen()) return;
        failed_ = true;
        kept_.clear();
        auto& socket = stream_.socket();
        boost::system::error_code ec;
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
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
    // The socket's descriptor, used only while the connection is open (closed_ is set before
    // the connection closes it).
    const int fd_;
    std::vector<std::function<void()>>& onClose_;
    const bool& closed_;
    bool failed_ = false;
    bool flushing_ = false;
    // Bytes the socket would not take yet, and those an unfinished flush is sending.
    std::string kept_;
    std::string sending_;
};

template <class Message>
void copyHeaders(Message& msg, const Response& res) {
    if (!res.contentType.empty()) msg.set(bhttp::field::content_type, res.contentType);
    for (const auto& [name, value] : res.headers) msg.set(name, value);
    if (res.cors) {
        for (const auto& [name, value] : corsHeaders()) msg.set(name, value);
    }
}

// True when the body should go gzip-compressed: the client accepts gzip and it pays.
bool shouldCompress(const Response& res, std::string_view acceptEncoding) {
    if (!res.compressible || res.sharedBody || res.body.size() < kMinCompressSize) return false;
    if (!res.header("Content-Encoding").empty()) return false;
    if (!isCompressibleType(res.header("Content-Type"))) return false;
    return acceptsGzip(acceptEncoding);
}

// Compresses the body; a large body is compressed on the blocking-work pool, so the loop keeps
// serving other connections meanwhile.
asio::awaitable<void> compress(Response& res) {
    if (res.body.size() >= kOffloadCompressSize) {
        auto work = [body = std::move(res.body)] { return gzipCompress(body); };
        res.body = co_await offload(std::move(work));
    } else {
        res.body = gzipCompress(res.body);
    }
    res.setHeader("Content-Encoding", "gzip");
    res.setHeader("Vary", "Accept-Encoding");
}

}  // namespace

Connection::Connection(tcp::socket socket, std::shared_ptr<ConnectionShared> shared)
    : stream_(std::move(socket)),
      shared_(std::move(shared)),
      waitForRequest_(stream_.get_executor(), [this] { shutdown(); }) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
    ++shared_->perAddress[remote_];
}

void Connection::shutdown() {
    if (closed_) return;
    closed_ = true;
    if (auto it = shared_->perAddress.find(remote_); it != shared_->perAddress.end()) {
        if (--it->second == 0) shared_->perAddress.erase(it);
    }
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    auto callbacks = std::move(onClose_);
    for (auto& fn : callbacks) fn();
}

asio::awaitable<void> Connection::run() {
    bool unreadBody = false;
    try {
        const ServerLimits& limits = shared_->limits;
        while (!closed_) {
            // Waits for the first byte of the next request (unless the client sent it with the
            // previous one): a new connection as long as a header may take, a kept-alive one the
            // idle time-out; meanwhile the connection counts as idle. The deadline shuts the
            // connection when the time runs out, which ends the read. The read goes to the socket
            // itself (the stream's own time-out would arm and cancel a timer around every
            // request), in this frame rather than a coroutine of its own.
            const bool first = std::exchange(firstRequest_, false);
            awaitingHeader_ = true;
            if (!first) waitingSince_ = std::chrono::steady_clock::now();
            if (buffer_.size() == 0) {
                waitForRequest_.start(first ? limits.headerTimeout : limits.idleTimeout);
                auto [ec, n] = co_await stream_.socket().async_read_some(
                    buffer_.prepare(kFirstRead), tuple_awaitable());
                waitForRequest_.stop();
                if (ec || closed_) break;
                buffer_.commit(n);
            }
            // The previous request's body, and the fields it held, ended with its iteration.
            arena_.reset();
            ConnectionBody body(stream_, buffer_, arena_, limits, kIoTimeout);
            beast::error_code headerError;
            if (!parseBufferedHeader(body, headerError) && !co_await readHeader(body, headerError))
                break;
            awaitingHeader_ = false;

            const auto& header = body.headerParser().get();
            // From the parser's reading of Connection, without looking the field up again.
            const bool keepAliveWanted = body.headerParser().keep_alive();
            const unsigned version = header.version();
            Request req;
            req.method = std::string(header.method_string());
            req.target = std::string(header.target());
            req.remoteAddress = remote_;
            req.jsonBodyLimit = limits.maxJsonBodyBytes;
            body.headerDone();
            req.body = &body;

            Response res;
            if (auto refused = checkRequest(body, req)) {
                res = std::move(*refused);
            } else {
                // A request the client got wrong in a way only the body shows (too large, broken
                // framing, no JSON) is answered with its status, a body value of the wrong type
                // 400 naming the field, a disk that is full 507; any other failure is a 500. (In
                // this frame rather than a coroutine of its own: one frame and two moves of the
                // answer fewer per request.)
                try {
                    res = co_await shared_->dispatch(req);
                    if (shared_->corsOnAnswers) addCorsHeaders(res);
                } catch (const RequestError& e) {
                    res = errorResponse(e.status(), e.what());
                    res.setHeader("Connection", "close");
                    if (shared_->corsOnAnswers) addCorsHeaders(res);
                } catch (const InvalidField& e) {
                    res = errorResponse(400, e.what());
                    if (shared_->corsOnAnswers) addCorsHeaders(res);
                } catch (const std::exception& e) {
                    // The system's own text only: the failure's message may name server paths.
                    res = isDiskFull(e) ? errorResponse(507, kDiskFull)
                                        : textResponse(500, "Internal Server Error");
                    if (isDiskFull(e) && shared_->corsOnAnswers) addCorsHeaders(res);
                }
            }
            if (closed_) break;
            if (res.stream && shared_->openStreams >= limits.maxStreams) {
                res = errorResponse(503, "Too many open streams");
            }

            bool keepAlive = keepAliveWanted && !res.stream && res.header("Connection") != "close";
            // A refused credential ends a connection whose request has a body: the body is
            // never read, so a client without a token cannot hold the connection by trickling
            // one.
            if (res.status == bhttp::status::unauthorized && !body.started() && !body.finished()) {
                keepAlive = false;
            }
            if (!body.finished() && (!keepAlive || !co_await drainBody(body))) keepAlive = false;
            unreadBody = !body.finished();

            const bool head = req.method == "HEAD";
            // The writes that may wait set the time-out themselves: most answers leave in one
            // write without waiting, and arming the timer for them would cost every request.
            Next next;
            if (res.stream) {
                next = co_await writeStream(res, version, head);
            } else if (res.file) {
                next = co_await writeFile(res, version, head, keepAlive);
            } else {
                // The header fields outlive the handler (a parser that read the body took them
                // over), so the client's Accept-Encoding is read in place.
                // Most answers leave here without a coroutine frame: built and sent at once.
                const std::string_view acceptEncoding =
                    fieldValue(body.fields(), bhttp::field::accept_encoding);
                if (shouldCompress(res, acceptEncoding)) co_await compress(res);
                Sent sent = sendSmall(res, version, head, keepAlive);
                if (sent == Sent::Pending) sent = co_await finishSend() ? Sent::Done : Sent::Failed;
                next = sent == Sent::Done && keepAlive ? Next::KeepAlive : Next::Close;
            }
            if (next == Next::Close) break;
        }
    } catch (const std::exception&) {
        // The connection is dropped; the server goes on.
    }
    if (unreadBody && !closed_) {
        try {
            co_await lingerClose();
        } catch (const std::exception&) {
        }
    }
    shutdown();
}

// Ends a connection whose request body was not read to its end (refused, too large, too slow):
// closing a socket with unread bytes makes the kernel reset the connection, and the client may
// lose the answer just sent. So stop sending, then read and drop what the client still sends,
// for a short while, until it closes its side.
asio::awaitable<void> Connection::lingerClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    stream_.expires_after(2s);
    std::vector<char> sink(16 * 1024);
    for (std::uint64_t dropped = 0; dropped < kDrainLimit;) {
        auto [rec, n] = co_await stream_.async_read_some(asio::buffer(sink), tuple_awaitable());
        if (rec) break;
        dropped += n;
    }
}

// Parses the header from the bytes already read, without a coroutine frame: the whole header
// usually came with them. True when it is complete and within the field limit; otherwise
// readHeader() goes on from error (need_more for an incomplete header).
bool Connection::parseBufferedHeader(ConnectionBody& body, beast::error_code& error) {
    auto& parser = body.headerParser();
    // The parser takes nothing from an incomplete header.
    if (buffer_.size() > 0) buffer_.consume(parser.put(buffer_.data(), error));
    if (error || !parser.is_header_done()) return false;
    const auto& fields = parser.get();
    return static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) <=
           shared_->limits.maxHeaderFields;
}

// Reads the rest of the request's header within the header time-out, going on from what
// parseBufferedHeader() found. A header over the size or field limit is answered 431; one the
// parser refuses 400 "Bad Request". False when the connection should end (refused header, client
// gone, time-out).
asio::awaitable<bool> Connection::readHeader(ConnectionBody& body, beast::error_code ec) {
    const ServerLimits& limits = shared_->limits;
    auto& parser = body.headerParser();
    if (ec == bhttp::error::need_more || (!ec && !parser.is_header_done())) {
        stream_.expires_after(limits.headerTimeout);
        auto [rec, n] =
            co_await bhttp::async_read_header(stream_, buffer_, parser, tuple_awaitable());
        (void)n;
        ec = rec;
    }
    if (ec == bhttp::error::header_limit ||
        (!ec && static_cast<std::size_t>(std::distance(body.headerParser().get().begin(),
                                                       body.headerParser().get().end())) >
                    limits.maxHeaderFields)) {
        co_await refuse(errorResponse(431, "Request header fields too large"));
        co_return false;
    }
    if (!ec) co_return true;
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        bhttp::response<bhttp::string_body> bad{bhttp::status::bad_request, 11};
        bad.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        bad.body() = "Bad Request";
        bad.keep_alive(false);
        bad.prepare_payload();
        co_await bhttp::async_write(stream_, bad, tuple_awaitable());
    }
    co_return false;
}

// Answers a request the connection will not serve, then the connection ends.
asio::awaitable<void> Connection::refuse(Response res) {
    co_await writeSmall(res, 11, false, false, {});
}

// Answers the requests no handler should see: a target that is no valid address (400) and a
// transfer coding the server cannot decode (501). Nothing when the request may be dispatched.
std::optional<Response> Connection::checkRequest(const ConnectionBody& body, Request& req) {
    if (!parseTarget(req.target, req.path, req.query)) {
        Response res = textResponse(400, "Bad Request");
        res.setHeader("Connection", "close");
        return res;
    }
    if (hasUnknownTransferCoding(body.fields())) {
        Response res = errorResponse(501, "Unsupported transfer encoding");
        res.setHeader("Connection", "close");
        return res;
    }
    return std::nullopt;
}

// Consumes a small body the handler did not read, so the next request can follow on the same
// connection. False when the connection cannot be kept (large, chunked or broken body).
asio::awaitable<bool> Connection::drainBody(ConnectionBody& body) {
    auto len = body.contentLength();
    if (body.started() || !len || *len > kDrainLimit) co_return false;
    try {
        co_await body.readAll(kDrainLimit);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// Sends a streamed answer chunk by chunk while the handler writes it; the connection ends with
// the stream.
asio::awaitable<Connection::Next> Connection::writeStream(Response& res, unsigned version,
                                                          bool head) {
    stream_.expires_never();
    bhttp::response<bhttp::empty_body> msg{res.status, version};
    copyHeaders(msg, res);
    // The connection ends with the stream; a Connection header the handler set stays.
    if (res.header("Connection").empty()) msg.keep_alive(false);
    msg.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr{msg};
    auto [wec, wn] = co_await bhttp::async_write_header(stream_, sr, tuple_awaitable());
    (void)wn;
    if (wec || head) co_return Next::Close;
    watchForHangUp();
    // Counted while it runs, against the streams limit.
    ++shared_->openStreams;
    struct Uncount {
        std::size_t& n;
        ~Uncount() { --n; }
    } uncount{shared_->openStreams};
    ChunkedStream chunked(stream_, onClose_, closed_);
    co_await res.stream(chunked);
    // An aborted stream, or one whose client has gone, gets no end mark.
    if (chunked.isOpen() && co_await chunked.flush()) {
        co_await asio::async_write(stream_, bhttp::make_chunk_last(), tuple_awaitable());
    }
    co_return Next::Close;
}

// Streams only ever write, so a client that goes away is noticed by a read that ends: the
// connection is shut at once and the stream's close callbacks run.
void Connection::watchForHangUp() {
    asio::co_spawn(
        stream_.get_executor(),
        [](std::shared_ptr<Connection> self) -> asio::awaitable<void> {
            char sink[512];
            for (;;) {
                auto [rec, rn] = co_await self->stream_.socket().async_read_some(asio::buffer(sink),
                                                                                 tuple_awaitable());
                (void)rn;
                if (rec) break;
            }
            self->shutdown();
        }(shared_from_this()),
        asio::detached);
}

// Sends a slice of a file with sendfile, without copying it through memory. A file that cannot
// be opened is answered 500 instead.
asio::awaitable<Connection::Next> Connection::writeFile(Response& res, unsigned version, bool head,
                                                        bool keepAlive) {
    int fd = ::open(res.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Response failed = textResponse(500, "Internal Server Error");
        co_return co_await writeSmall(failed, version, head, keepAlive, {});
    }
    stream_.expires_after(kIoTimeout);
    bhttp::response<bhttp::empty_body> msg{res.status, version};
    copyHeaders(msg, res);
    msg.keep_alive(keepAlive);
    msg.content_length(res.file->length);
    bhttp::response_serializer<bhttp::empty_body> sr{msg};
    auto [wec, wn] = co_await bhttp::async_write_header(stream_, sr, tuple_awaitable());
    (void)wn;
    bool ok = !wec;
    if (ok && !head) {
        auto& sock = stream_.socket();
        beast::error_code nbec;
        sock.native_non_blocking(true, nbec);
        off_t offset = static_cast<off_t>(res.file->offset);
        std::uint64_t left = res.file->length;
        while (ok && left > 0) {
            size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, 1 << 20));
            ssize_t sent = ::sendfile(sock.native_handle(), fd, &offset, want);
            if (sent > 0) {
                left -= static_cast<std::uint64_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                auto [wait_ec] =
                    co_await sock.async_wait(tcp::socket::wait_write, tuple_awaitable());
                ok = !wait_ec;
            } else {
                ok = false;  // file shrank or socket failed: end the connection
            }
        }
    }
    ::close(fd);
    co_return ok&& keepAlive ? Next::KeepAlive : Next::Close;
}

// Sends an answer held in memory, gzip-compressed when the client accepts it and it pays (for the
// answers that do not take the way in run()).
asio::awaitable<Connection::Next> Connection::writeSmall(Response& res, unsigned version, bool head,
                                                         bool keepAlive,
                                                         std::string_view acceptEncoding) {
    if (shouldCompress(res, acceptEncoding)) co_await compress(res);
    Sent sent = sendSmall(res, version, head, keepAlive);
    if (sent == Sent::Pending) sent = co_await finishSend() ? Sent::Done : Sent::Failed;
    co_return sent == Sent::Done&& keepAlive ? Next::KeepAlive : Next::Close;
}

// Writes the status line and headers into the connection's reused buffer, followed by a small
// body, and tries to send them in one write without suspending: most answers fit the socket's
// send buffer. A large or cached body is sent from where it is (it lives in res until the answer
// is done), after the header block. What the socket does not take waits for finishSend().
Connection::Sent Connection::sendSmall(const Response& res, unsigned version, bool head,
                                       bool keepAlive) {
    const std::string_view body =
        res.sharedBody ? std::string_view(*res.sharedBody) : std::string_view(res.body);
    const bool bodyless = isBodylessStatus(res.status);
    out_.clear();
    if (out_.capacity() > kOutBufferKeep) out_.shrink_to_fit();
    // Neither body nor length for 1xx, 204 and 304 (a 304's length would have to be the full
    // answer's); HEAD gets the length without the body.
    appendResponseHead(out_, res, version, keepAlive,
                       bodyless ? std::nullopt : std::optional<std::uint64_t>(body.size()));
    std::string_view tail;
    if (!head && !bodyless) {
        if (body.size() <= kInlineBody) {
            out_.append(body);
        } else {
            tail = body;
        }
    }
    pending_ = {asio::buffer(out_.data(), out_.size()), asio::buffer(tail.data(), tail.size())};
    auto& socket = stream_.socket();
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    // One buffer goes out with send(), which the kernel takes on a shorter path than sendmsg().
    std::size_t written = ec             ? 0
                          : tail.empty() ? socket.write_some(pending_[0], ec)
                                         : socket.write_some(pending_, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Sent::Failed;
    if (written == out_.size() + tail.size()) return Sent::Done;
    // What is left: the rest of the first buffer (if any) and the second.
    if (written < pending_[0].size()) {
        pending_[0] += written;
    } else {
        pending_[1] += written - pending_[0].size();
        pending_[0] = asio::const_buffer();
    }
    return Sent::Pending;
}

// Sends what sendSmall() could not, waiting for the socket; false when the write failed.
asio::awaitable<bool> Connection::finishSend() {
    stream_.expires_after(kIoTimeout);
    auto [wec, n] = co_await asio::async_write(stream_, pending_, tuple_awaitable());
    (void)n;
    co_return !wec;
}

}  // namespace zephra::http
