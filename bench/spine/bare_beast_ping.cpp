// A reference for bench/spine/ping_vs_nginx.sh: the smallest Beast server over Asio coroutines that
// answers GET /api/ping and GET /api/mode with the same bytes and headers as zephrahold-server
// (one thread, keep-alive, no routing, no access check, no time-outs). It shows what the HTTP
// stack under the server costs on this machine, so the server's own share can be told apart.
// Usage: bench_bare_beast_ping PORT PING_BODY MODE_BODY   (prints "listening" when ready)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string pingBody;
std::string modeBody;

asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::empty_body> req;
        auto [rec, rn] =
            co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
        (void)rn;
        if (rec) break;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.set(http::field::access_control_allow_origin, "*");
        res.set(http::field::access_control_allow_methods, "GET, POST, PUT, DELETE, OPTIONS");
        res.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
        res.body() = req.target() == "/api/mode" ? modeBody : pingBody;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        auto [wec, wn] =
            co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec || !res.keep_alive()) break;
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT PING_BODY MODE_BODY\n", argv[0]);
        return 2;
    }
    pingBody = argv[2];
    modeBody = argv[3];
    asio::io_context io(1);
    tcp::acceptor acceptor(
        io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
    asio::co_spawn(io, listen(acceptor), asio::detached);
    std::printf("listening\n");
    std::fflush(stdout);
    io.run();
}
