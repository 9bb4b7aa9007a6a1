/*
 * Reads the event stream over a plain socket on a background thread and records the id and arrival
 * time of each enqueued job. The thread starts in the constructor and ends after the expected
 * number of events, on a closed connection or when the destructor asks. Callers poll connected()
 * and finished(), and read the vectors only after the latter.
 */
#include "raw_event_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

RawEventReader::RawEventReader(std::uint16_t port, std::string token, int expected)
    : thread_([this, port, token, expected] { run(port, token, expected); }) {}

RawEventReader::~RawEventReader() {
    // The read loop waits at most 100 ms at a time, so it notices the flag soon and join() does
    // not hang on a silent stream.
    stop_ = true;
    thread_.join();
}

void RawEventReader::run(std::uint16_t port, std::string token, int expected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // Set on failure too, so a caller waiting for finished() is released and finds no events.
        finished_ = true;
        return;
    }
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
        "Bearer " +
        token + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) < 0) {
        ::close(fd);
        finished_ = true;
        return;
    }
    std::string buffer;
    char chunk[65536];
    static const std::string marker = "data: {\"event\":\"enqueued\",\"job_id\":";
    while (!stop_ && static_cast<int>(ids_.size()) < expected) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        // One reading serves every event in the chunk, taken before parsing so that the search
        // does not delay it.
        const auto now = Clock::now();
        buffer.append(chunk, static_cast<size_t>(n));
        if (!connected_ && buffer.find("\r\n\r\n") != std::string::npos) connected_ = true;
        size_t pos = 0;
        while ((pos = buffer.find(marker, pos)) != std::string::npos) {
            const size_t end = buffer.find('\n', pos);
            // The id may be cut off here, as in "12" of 1234, so the event waits until its line is
            // complete.
            if (end == std::string::npos) break;
            ids_.push_back(std::strtol(buffer.c_str() + pos + marker.size(), nullptr, 10));
            times_.push_back(now);
            pos = end;
        }
        // Keep only an unfinished line.
        const size_t last = buffer.rfind('\n');
        if (last != std::string::npos) buffer.erase(0, last + 1);
    }
    ::close(fd);
    // Set last, after the final write to the vectors; being atomic, it makes them visible to the
    // thread that sees it true.
    finished_ = true;
}
