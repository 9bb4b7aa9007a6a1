// The kernel's floor under the event fan-out: N loopback TCP connections from this process to a
// reader process that waits on them in epoll as media_events_bench does; each round sends the
// same event-sized message once on every socket, non-blocking, with the server's socket options,
// and takes the sending process's CPU (getrusage user + system) and wall time of the loop. The
// reader reports when it has every byte, so rounds do not overlap.
//
//   media_send_floor [--connections 10000] [--rounds 10] [--bytes 150] [--nodelay 1]
//                    [--sndbuf 0] [--iov 1] [--reader epoll|idle]
//
// --iov 5 sends the message as the server's chunk does (size line, "data: ", JSON, "\n\n",
// "\r\n") in one gathered sendmsg; --sndbuf sets SO_SNDBUF (0 keeps the kernel's default);
// --reader idle keeps the reader away from its sockets until a round is sent (no wake-ups).
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_net.h"

namespace {

double cpuMs(const rusage& r, bool system) {
    const timeval& t = system ? r.ru_stime : r.ru_utime;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

// The reader: connects N times, then reads every socket that has data (one recv per readiness,
// level-triggered) and writes one byte to `done` each time all N*bytes of a round have arrived.
// When idle is set it reads nothing until the sender writes a byte on `go` after the round, so
// the round wakes no one.
[[noreturn]] void reader(std::uint16_t port, int connections, int rounds, std::size_t bytes,
                         bool idle, int go, int done) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        int fd = bench::connectLoopback(port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) fail("epoll_ctl");
        fds.push_back(fd);
    }
    std::vector<epoll_event> ready(1024);
    char buf[16384];
    const std::size_t perRound = static_cast<std::size_t>(connections) * bytes;
    for (int r = 0; r < rounds; ++r) {
        char c;
        if (idle && ::read(go, &c, 1) != 1) std::_Exit(3);
        std::size_t got = 0;
        while (got < perRound) {
            int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 1000);
            for (int k = 0; k < n; ++k) {
                ssize_t m = ::recv(ready[static_cast<std::size_t>(k)].data.fd, buf, sizeof buf, 0);
                if (m > 0) got += static_cast<std::size_t>(m);
            }
        }
        if (::write(done, "x", 1) != 1) std::_Exit(3);
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 10000, rounds = 10, nodelay = 1, sndbuf = 0, iovs = 1;
    std::size_t bytes = 150;
    bool idle = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--connections")
            connections = std::stoi(v);
        else if (k == "--rounds")
            rounds = std::stoi(v);
        else if (k == "--bytes")
            bytes = static_cast<std::size_t>(std::stoul(v));
        else if (k == "--nodelay")
            nodelay = std::stoi(v);
        else if (k == "--sndbuf")
            sndbuf = std::stoi(v);
        else if (k == "--iov")
            iovs = std::stoi(v);
        else if (k == "--reader")
            idle = v == "idle";
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < static_cast<rlim_t>(connections) + 64) {
        fmt::print("the open-file limit ({}) is below the connections asked for\n", lim.rlim_cur);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail("listen");
    int go[2], done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) fail("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(listener);
        reader(ntohs(addr.sin_port), connections, rounds, bytes, idle, go[0], done[1]);
    }
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) fail("accept");
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        if (sndbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        fds.push_back(fd);
    }

    // The message: ~bytes of event text, cut into the pieces the server's chunk has when iov > 1.
    std::string json = R"({"event":"enqueued","job_id":1,"type":"download","idea":"Bench"})";
    const std::size_t frame = 4 + 6 + 2 + 2;  // size line, "data: ", "\n\n", "\r\n"
    json.resize(bytes > frame + json.size() ? bytes - frame : json.size(), ' ');
    const std::string sizeLine = fmt::format("{:x}\r\n", json.size() + 8);
    std::vector<iovec> parts;
    std::string whole;
    auto add = [&](const std::string& s) {
        parts.push_back({const_cast<char*>(s.data()), s.size()});
        whole += s;
    };
    const std::string data = "data: ", end = "\n\n", crlf = "\r\n";
    add(sizeLine);
    add(data);
    add(json);
    add(end);
    add(crlf);
    if (whole.size() != bytes) fmt::print("(message is {} bytes)\n", whole.size());
    if (iovs <= 1) parts = {{whole.data(), whole.size()}};
    msghdr msg{};
    msg.msg_iov = parts.data();
    msg.msg_iovlen = parts.size();

    std::vector<double> cpu, sys, wall;
    long short_writes = 0;
    for (int r = 0; r < rounds; ++r) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto t0 = bench::Clock::now();
        for (int fd : fds) {
            ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n != static_cast<ssize_t>(whole.size())) ++short_writes;
        }
        const auto t1 = bench::Clock::now();
        ::getrusage(RUSAGE_SELF, &after);
        cpu.push_back(cpuMs(after, false) - cpuMs(before, false) + cpuMs(after, true) -
                      cpuMs(before, true));
        sys.push_back(cpuMs(after, true) - cpuMs(before, true));
        wall.push_back(bench::seconds(t1 - t0) * 1000.0);
        if (idle && ::write(go[1], "x", 1) != 1) fail("write");
        char c;
        if (::read(done[0], &c, 1) != 1) fail("read");
        ::usleep(50000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double m = median(cpu);
    fmt::print(
        "{} sockets, {}-byte message in {} piece(s), TCP_NODELAY {}, SO_SNDBUF {}, reader {}: "
        "sender CPU per round median {:.1f} ms (min {:.1f}, max {:.1f}; kernel {:.0f} %), "
        "{:.2f} us per socket; wall median {:.1f} ms; short or failed writes {}\n",
        connections, whole.size(), parts.size(), nodelay,
        sndbuf > 0 ? std::to_string(sndbuf) : "default", idle ? "idle" : "in epoll_wait", m,
        *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
        m > 0 ? 100.0 * median(sys) / m : 0.0, 1000.0 * m / connections, median(wall),
        short_writes);
    return short_writes == 0 ? 0 : 1;
}
