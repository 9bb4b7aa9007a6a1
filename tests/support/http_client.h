// A small blocking HTTP/1.1 client for tests: one request per call on a fresh connection (or on a
// kept-alive one), the answer returned whole with its headers.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zephra::test {

struct HttpAnswer {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header value (case-insensitive name), empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    boost::json::value json() const;
};

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Sends one request to 127.0.0.1:port and reads the whole answer (throws on connection errors).
HttpAnswer httpRequest(std::uint16_t port, const HttpCall& call);
// The same, sent from the given loopback address (e.g. "127.0.0.2").
HttpAnswer httpRequest(std::uint16_t port, const HttpCall& call, const std::string& sourceAddress);

// Sends raw bytes and returns everything the server sends back until it closes the connection
// (or the timeout passes). halfClose ends the sending side after the bytes, as a client that gives
// up mid-body does.
std::string rawExchange(std::uint16_t port, const std::string& bytes, int timeoutMs = 3000,
                        bool halfClose = false);

}  // namespace zephra::test
