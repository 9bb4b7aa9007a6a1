// A small HTTP server on 127.0.0.1 for tests that make the system fetch things: release archives,
// checksum lists, model files, provider APIs. Each path answers as its route says (with byte
// ranges, redirects, cut-off bodies, bodies without a length); every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zephra::test {

struct LoopbackRoute {
    unsigned status = 200;
    std::string body;
    // Extra headers (e.g. Content-Type).
    std::vector<std::pair<std::string, std::string>> headers;
    // Answers "Range: bytes=N-" with 206 and the rest of the body (416 past the end); when false
    // the range is ignored and the whole body comes with 200.
    bool honourRange = true;
    // Sends the body without Content-Length and closes the connection after it.
    bool noContentLength = false;
    // Announces the full length but sends only this many body bytes, then drops the connection.
    std::optional<std::size_t> cutAfter;
    // Sets Location (use with a 30x status).
    std::string location;
    // Waits this long before answering.
    std::chrono::milliseconds delay{0};
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LoopbackHttpServer {
  public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}{path}"
    std::string url(const std::string& path = "") const;

    // Routes are matched on the path without the query; unknown paths answer 404.
    void set(const std::string& path, LoopbackRoute route);
    void serve(const std::string& path, std::string body) {
        LoopbackRoute r;
        r.body = std::move(body);
        set(path, std::move(r));
    }
    void redirect(const std::string& path, const std::string& location, unsigned status = 302);

    std::vector<RecordedRequest> requests() const;
    // Requests whose path (without query) is path.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    void clearRequests();

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace zephra::test
