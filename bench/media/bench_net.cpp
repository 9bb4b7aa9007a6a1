/*
 * Wraps blocking sockets for HTTP exchanges and reads process figures from Linux's /proc. A caller
 * connects, sends a request whole and reads the answer, passing the same carry string for each
 * answer on one connection, because it may already hold bytes of the next one. The memory and CPU
 * readers open their /proc file anew on each call, so the difference between two calls measures a
 * phase.
 */
#include "bench_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

int connectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    // Without this, Nagle's algorithm could hold back small writes and add delay to the measured
    // times.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send() may take only part of the data, so the loop moves on by n; MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE, which would by default end the
        // process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Answer readAnswer(int fd, std::string& carry) {
    Answer a;
    char buf[1 << 16];
    size_t end;
    while ((end = carry.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return a;
        carry.append(buf, static_cast<size_t>(n));
    }
    // The head keeps the CRLF of its last header line; the erase below also drops the blank line,
    // leaving carry at the first body byte.
    a.head = carry.substr(0, end + 2);
    carry.erase(0, end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    size_t length = 0;
    // Both spellings are 16 characters long, hence the fixed offset; with neither present the
    // length stays 0 and the answer is complete with an empty body.
    for (const char* key : {"Content-Length: ", "content-length: "}) {
        size_t at = a.head.find(key);
        if (at != std::string::npos) length = std::strtoull(a.head.c_str() + at + 16, nullptr, 10);
    }
    a.body.reserve(length);
    while (carry.size() < length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return a;
        carry.append(buf, static_cast<size_t>(n));
    }
    a.body = carry.substr(0, length);
    carry.erase(0, length);
    a.ok = true;
    return a;
}

namespace {
long statusField(int pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}
}  // namespace

long rssKiB(int pid) {
    return statusField(pid, "VmRSS:");
}
long peakKiB(int pid) {
    return statusField(pid, "VmHWM:");
}
void resetPeak(int pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

namespace {
// utime plus stime, or stime alone, from /proc/<pid>/stat.
double statMillis(int pid, bool userToo) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 because the pid and the command name were cut off; field 14 is utime
    // and 15 is stime, both in clock ticks.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if ((i == 14 && userToo) || i == 15) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
}  // namespace

double cpuMillis(int pid) {
    return statMillis(pid, true);
}

double systemCpuMillis(int pid) {
    return statMillis(pid, false);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace bench
