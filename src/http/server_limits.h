// The limits every connection is held to, read from the "http" section of the configuration
// (each setting optional; the defaults below apply when it is missing).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/request.h"

namespace zephra {
class AppConfig;
}

namespace zephra::http {

struct ServerLimits {
    // Request line and header fields together; larger is answered 431.
    std::size_t maxHeaderBytes = 32 * 1024;
    // Header fields; more is answered 431.
    std::size_t maxHeaderFields = 100;
    // Bodies read whole into memory (JSON); the largest legitimate one is an import of every
    // draft. Larger is answered 413 from Content-Length, before the body is read.
    std::uint64_t maxJsonBodyBytes = kJsonBodyLimit;
    // From the first byte of a request's header to its end.
    std::chrono::seconds headerTimeout{30};
    // A kept-alive connection waiting for its next request (a new connection gets headerTimeout).
    std::chrono::seconds idleTimeout{60};
    // Open connections; past it the connection that has waited longest for its next request or
    // for the rest of its header is closed to make room, so a new request is still answered.
    // Also kept below the process's open-file limit.
    std::size_t maxConnections = 1024;
    // Open connections from one address; past it that address's own connection waiting longest
    // for a header is closed, or the new one when none of its connections waits.
    std::size_t maxConnectionsPerAddress = 256;
    // A body (an upload or a JSON body) must arrive at this average rate, counted from its first
    // byte once headerTimeout has passed; a slower one is cut with 408, so a client trickling bytes
    // cannot hold a connection for long.
    std::uint64_t minBodyBytesPerSecond = 1024;
    // Open streamed answers (the event stream); past it a new one is answered 503.
    std::size_t maxStreams = 64;

    // The defaults, overridden by the settings present in config's "http" section; throws
    // std::invalid_argument for a setting that is not a positive integer.
    static ServerLimits fromConfig(const AppConfig& config);
};

}  // namespace zephra::http
