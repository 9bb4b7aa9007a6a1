/*
 * Runs an HTTP server on a thread of its own and answers from a table of routes that the test
 * fills in. The accept coroutine starts one session per connection; a session reads a request,
 * records it, copies the matching route and lets answer write the reply, then loops while the
 * connection may stay open. The test's thread and the server's thread meet only in routes_ and
 * requests_, both guarded by mutex_.
 */
#include "support/loopback_http_server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace zephra::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string pathOf(const std::string& target) {
    // Without a '?' find gives npos, and substr then returns the whole target.
    return target.substr(0, target.find('?'));
}

std::string reasonOf(unsigned status) {
    std::string text(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    return text.empty() ? "Status" : text;
}

// The N of "bytes=N-", when the header has that form.
std::optional<std::size_t> rangeStart(const std::string& header) {
    // "bytes=100-" has 10 characters, so 3 are taken from position 6, giving 100. "bytes=0-99"
    // does not end in '-' and counts as no range; "bytes=-" has no digits, so stoull throws and
    // the result is again nullopt.
    if (header.rfind("bytes=", 0) != 0 || header.back() != '-') return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoull(header.substr(6, header.size() - 7)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

class LoopbackHttpServer::Impl {
  public:
    // Port 0 lets the system pick a free one, so servers in parallel tests do not collide. The
    // acceptor listens from here on, before the thread runs.
    Impl() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    void start() {
        // Queued before the thread starts, because run returns at once when the loop has no work.
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    void stop() {
        // Stops the loop without waiting for open sessions or delays; the join then makes sure no
        // coroutine is running while the members are destroyed.
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    mutable std::mutex mutex_;
    std::map<std::string, LoopbackRoute> routes_;
    std::vector<RecordedRequest> requests_;

  private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io_, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        // Lives outside the loop because a read may take in bytes of the next request, which the
        // next round needs.
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser,
                                                      asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto& req = parser.get();
            RecordedRequest recorded;
            recorded.method = std::string(req.method_string());
            recorded.target = std::string(req.target());
            for (const auto& f : req) {
                // Names are lower-cased to match RecordedRequest::header; when a name repeats, the
                // last value stays.
                recorded.headers[lower(std::string(f.name_string()))] = std::string(f.value());
            }
            recorded.body = req.body();
            LoopbackRoute route;
            bool found = false;
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer is written, so a test that has its answer will find
                // the request in the list.
                requests_.push_back(recorded);
                auto it = routes_.find(pathOf(recorded.target));
                if (it != routes_.end()) {
                    // A copy, so the lock is not held across the co_await calls below and a later
                    // set does not change an answer under way.
                    route = it->second;
                    found = true;
                }
            }
            if (!found) {
                route.status = 404;
                route.body = "not found";
            }
            if (route.delay.count() > 0) {
                // Only this session waits; the loop goes on serving other connections.
                asio::steady_timer timer(io_, route.delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            const bool keepOpen = co_await answer(socket, recorded, route);
            if (!keepOpen || !req.keep_alive()) {
                beast::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
        }
    }

    // Writes one answer; false when the connection must be closed afterwards.
    asio::awaitable<bool> answer(tcp::socket& socket, const RecordedRequest& request,
                                 const LoopbackRoute& route) {
        unsigned status = route.status;
        std::string body = route.body;
        std::vector<std::pair<std::string, std::string>> headers = route.headers;
        const std::string range = request.header("range");
        // Only a 200 route is cut to a range, so a redirect or error route keeps its own status.
        if (status == 200 && route.honourRange && !range.empty()) {
            if (auto start = rangeStart(range)) {
                if (*start >= route.body.size()) {
                    status = 416;
                    body.clear();
                    headers.emplace_back("Content-Range",
                                         "bytes */" + std::to_string(route.body.size()));
                } else {
                    status = 206;
                    body = route.body.substr(*start);
                    headers.emplace_back("Content-Range",
                                         "bytes " + std::to_string(*start) + "-" +
                                             std::to_string(route.body.size() - 1) + "/" +
                                             std::to_string(route.body.size()));
                }
            }
        }
        if (!route.location.empty()) headers.emplace_back("Location", route.location);

        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
        for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        const bool isHead = request.method == "HEAD";
        // Without a length the client can only recognise the end of the body by the close, so the
        // connection must not be reused.
        if (route.noContentLength) {
            head += "Connection: close\r\n\r\n";
        } else {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        }
        std::string wire = head;
        std::size_t bodyBytes = body.size();
        // Comes after the length was written: a 1000-byte body with cutAfter 300 announces 1000
        // and sends 300. After a range, the cut counts from the start of the remaining part.
        if (route.cutAfter) bodyBytes = std::min(bodyBytes, *route.cutAfter);
        // HEAD gets the same header as GET, including the length, but no body.
        if (!isHead) wire += body.substr(0, bodyBytes);
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(wire),
                                                  asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
        // Either option ends the connection, even when cutAfter is larger than the body.
        co_return !route.noContentLength && !route.cutAfter;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
    // Read before the thread starts and kept, so port and url never touch the acceptor while the
    // loop is using it.
    port_ = impl_->port();
    impl_->start();
}

LoopbackHttpServer::~LoopbackHttpServer() {
    impl_->stop();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::set(const std::string& path, LoopbackRoute route) {
    std::lock_guard lock(impl_->mutex_);
    // Replaces any earlier route for the path; requests that arrive afterwards see the new one.
    impl_->routes_[path] = std::move(route);
}

void LoopbackHttpServer::redirect(const std::string& path, const std::string& location,
                                  unsigned status) {
    LoopbackRoute r;
    r.status = status;
    r.location = location;
    set(path, std::move(r));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->requests_;
}

std::vector<RecordedRequest> LoopbackHttpServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests returns a copy made under the lock, so its entries can be moved from without
    // touching the record.
    for (auto& r : requests()) {
        if (pathOf(r.target) == path) out.push_back(std::move(r));
    }
    return out;
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard lock(impl_->mutex_);
    impl_->requests_.clear();
}

}  // namespace zephra::test
