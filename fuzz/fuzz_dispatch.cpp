// Fuzzes request dispatch: target parsing, route matching over the server's real route table,
// authentication and the handlers reached with arbitrary methods, paths, headers and bodies.
// Input: "METHOD TARGET\n" then "Name: value\n" header lines, a blank line, then the body.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_config.h"
#include "http/path_pattern.h"
#include "http/request.h"
#include "server/zephra_server.h"
#include "tools/tool_resolver.h"

namespace asio = boost::asio;
using namespace zephra;

namespace {

class FuzzBody : public http::BodyReader {
  public:
    http::RequestFields headers;
    std::string body;
    const http::RequestFields& fields() const override { return headers; }
    std::optional<std::uint64_t> contentLength() const override { return body.size(); }
    asio::awaitable<std::string> readAll(std::uint64_t limit) override {
        if (body.size() > limit) throw http::BodyTooLarge();
        co_return body;
    }
    asio::awaitable<void> readChunks(std::function<asio::awaitable<void>(std::string_view)> sink,
                                     std::uint64_t limit) override {
        if (body.size() > limit) throw http::BodyTooLarge();
        if (!body.empty()) co_await sink(body);
    }
};

struct World {
    std::filesystem::path dir;
    asio::io_context io;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<ZephraServer> server;
    http::Router router;

    World() {
        char tmpl[] = "/tmp/zephra-fuzz-XXXXXX";
        dir = ::mkdtemp(tmpl);
        config = std::make_unique<AppConfig>(dir);
        config->load();
        resolver = std::make_unique<ToolResolver>(dir, dir / "bundle-tools");
        server = std::make_unique<ZephraServer>(io, *config, *resolver, dir, dir);
        router = server->_buildRouter(false);  // no users service in this world
    }
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t eol = in.find('\n');
    std::string_view line = in.substr(0, eol);
    std::string_view rest = eol == std::string_view::npos ? std::string_view{} : in.substr(eol + 1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;

    http::Request req;
    req.method = std::string(line.substr(0, space));
    req.target = std::string(line.substr(space + 1));
    if (!http::parseTarget(req.target, req.path, req.query)) return 0;

    FuzzBody body;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view header = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (header.empty()) break;
        size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        try {
            body.headers.insert(header.substr(0, colon), value);
        } catch (const std::exception&) {
            return 0;  // not a valid header field
        }
    }
    body.body = std::string(rest);
    req.body = &body;

    // Matching alone, both through the table and on a raw pattern built from the input.
    std::vector<std::string> captures;
    (void)world().router.match(req.method, req.path, captures);
    try {
        http::PathPattern pattern(req.path);
        (void)pattern.match(req.target, captures);
    } catch (const std::invalid_argument&) {
    }

    // Full dispatch; handler exceptions are what the listener answers with 500.
    auto& w = world();
    // The access check runs when handle() is called, so a failure may come from the call itself
    // as well as from the awaited answer; the listener catches both.
    try {
        auto future = asio::co_spawn(w.io, w.server->handle(req), asio::use_future);
        w.io.restart();
        w.io.run();
        http::Response res = future.get();
        (void)res;
    } catch (const std::exception&) {
    }
    return 0;
}
