// Plain-socket helpers shared by the media benchmarks: loopback connections, whole sends, reading
// one HTTP answer, and the resident memory of a process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

// A connected TCP socket to 127.0.0.1:port (blocking, TCP_NODELAY); exits on failure.
int connectLoopback(std::uint16_t port);
// Sends every byte; false when the connection failed.
bool sendAll(int fd, const char* data, size_t size);
inline bool sendAll(int fd, const std::string& s) {
    return sendAll(fd, s.data(), s.size());
}

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool ok = false;
};
// Reads one answer with a Content-Length body into out.body (carry keeps bytes read past it).
Answer readAnswer(int fd, std::string& carry);

// VmRSS and VmHWM of a process in KiB; resetPeak() makes VmHWM start again from VmRSS.
long rssKiB(int pid);
long peakKiB(int pid);
void resetPeak(int pid);
// User plus system CPU time a process has used, in milliseconds.
double cpuMillis(int pid);
// The process's system (kernel) CPU time alone, in milliseconds.
double systemCpuMillis(int pid);

double seconds(Clock::duration d);

}  // namespace bench
