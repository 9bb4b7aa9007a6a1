#include "support/http_client.h"

#include <poll.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "core/json_util.h"

namespace zephra::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// The first match wins when a header is repeated. An absent header and an empty one both give "",
// so use hasHeader to tell them apart.
std::string HttpAnswer::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return v;
    }
    return "";
}

bool HttpAnswer::hasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return true;
    }
    return false;
}

boost::json::value HttpAnswer::json() const {
    return parseJson(body);
}

HttpAnswer httpRequest(std::uint16_t port, const HttpCall& call) {
    return httpRequest(port, call, std::string());
}

HttpAnswer httpRequest(std::uint16_t port, const HttpCall& call, const std::string& sourceAddress) {
    asio::io_context io;
    tcp::socket socket(io);
    // Binding needs an open socket, so it is opened by hand here; otherwise connect opens it. Port
    // 0 lets the system choose the local port.
    if (!sourceAddress.empty()) {
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(sourceAddress), 0));
    }
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(call.method), call.target, 11};
    // Beast maps a method it does not know to unknown, so the caller's own text is put back to be
    // sent as given.
    if (req.method() == bhttp::verb::unknown) req.method_string(call.method);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    // set replaces a field of the same name: a caller's Host overrides the default above, and of
    // repeated names the last one is sent.
    for (const auto& [k, v] : call.headers) req.set(k, v);
    req.body() = call.body;
    // Adds the Content-Length, so a POST or PUT without a body still announces a length of 0.
    if (!call.body.empty() || call.method == "POST" || call.method == "PUT") req.prepare_payload();
    bhttp::write(socket, req);

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast's default limit would make large answers fail.
    parser.body_limit(boost::none);
    // An answer to HEAD may state a length but carries no body; without this the read would wait
    // for one.
    parser.skip(call.method == "HEAD");
    bhttp::read(socket, buffer, parser);
    HttpAnswer answer;
    answer.status = parser.get().result_int();
    for (const auto& f : parser.get()) {
        answer.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    answer.body = std::move(parser.get().body());
    // Taking the error code keeps shutdown from throwing when the server has already closed the
    // connection.
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return answer;
}

std::string rawExchange(std::uint16_t port, const std::string& bytes, int timeoutMs,
                        bool halfClose) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    // The server sees the end of the input while its answer can still be read.
    if (halfClose) socket.shutdown(tcp::socket::shutdown_send);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The time limit covers the whole exchange: with 3000 ms allowed and 1200 used, the next
        // poll waits at most 1800.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        beast::error_code ec;
        size_t n = socket.read_some(asio::buffer(buf), ec);
        // Appended before the error is checked; at the end of the stream n is 0, and what arrived
        // earlier is still returned.
        out.append(buf, n);
        if (ec) break;
    }
    return out;
}

}  // namespace zephra::test
