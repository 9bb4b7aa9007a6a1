// A plain-socket client of the server's event stream: sends the request, reads the answer's
// header, then undoes the chunked framing and hands out one message (the text before each blank
// line) at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zephra::test {

class EventStreamClient {
  public:
    // Connects to 127.0.0.1:port and sends GET target; throws when nothing answers.
    EventStreamClient(std::uint16_t port, const std::string& target,
                      const std::string& bearerToken);
    ~EventStreamClient();
    EventStreamClient(const EventStreamClient&) = delete;
    EventStreamClient& operator=(const EventStreamClient&) = delete;

    // The status line and header lines as received.
    const std::string& head() const { return head_; }
    unsigned status() const { return status_; }

    // The next message, e.g. "data: {...}" or ": keepalive"; nothing when none came in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // True when the server closed the connection.
    bool ended() const { return ended_; }
    void close();

  private:
    bool readSome(std::chrono::steady_clock::time_point deadline);
    void unchunk();

    int fd_ = -1;
    std::string head_;
    unsigned status_ = 0;
    std::string raw_;   // received, still chunked
    std::string text_;  // unchunked
    bool ended_ = false;
};

}  // namespace zephra::test
