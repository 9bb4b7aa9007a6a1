/*
 * Opens a GET on a loopback socket, reads up to the blank line that ends the header, and then
 * hands out the stream's messages on request. Bytes pass through two buffers: readSome appends
 * what the socket gives to raw_, unchunk moves complete chunks on to text_, and next cuts messages
 * out of text_. Bytes that arrive together with the header stay in raw_ for the first next call.
 */
#include "support/event_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zephra::test {

EventStreamClient::EventStreamClient(std::uint16_t port, const std::string& target,
                                     const std::string& bearerToken) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot connect");
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!bearerToken.empty()) request += "Authorization: Bearer " + bearerToken + "\r\n";
    request += "\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("cannot send");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t end;
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(deadline)) throw std::runtime_error("no answer header: " + raw_);
    }
    // Keeps the CRLF of the last header line: with the marker found at 40, head_ gets 42 bytes and
    // raw_ loses 44, so it then begins at the first chunk size.
    head_ = raw_.substr(0, end + 2);
    raw_.erase(0, end + 4);
    if (head_.size() > 12) status_ = static_cast<unsigned>(std::stoul(head_.substr(9, 3)));
}

EventStreamClient::~EventStreamClient() {
    close();
}

void EventStreamClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool EventStreamClient::readSome(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || ended_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A timeout returns earlier and leaves ended_ alone, so a caller can tell a quiet stream from
    // a finished one.
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    raw_.append(buf, static_cast<size_t>(n));
    return true;
}

void EventStreamClient::unchunk() {
    for (;;) {
        size_t eol = raw_.find("\r\n");
        if (eol == std::string::npos) return;
        const size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
        // Waits for the whole chunk: "5\r\nhello\r\n" has eol 1 and size 5, so 1 + 2 + 5 + 2 = 10
        // bytes must be there; with fewer, raw_ stays untouched.
        if (raw_.size() < eol + 2 + size + 2) return;
        text_ += raw_.substr(eol + 2, size);
        raw_.erase(0, eol + 2 + size + 2);
        if (size == 0) ended_ = true;
    }
}

std::optional<std::string> EventStreamClient::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered data goes first, so messages already received are still handed out after the
        // stream has ended.
        unchunk();
        size_t end = text_.find("\n\n");
        if (end != std::string::npos) {
            std::string message = text_.substr(0, end);
            text_.erase(0, end + 2);
            return message;
        }
        if (!readSome(deadline)) return std::nullopt;
    }
}

}  // namespace zephra::test
