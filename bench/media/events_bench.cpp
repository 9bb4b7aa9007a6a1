// Event-stream benchmark: many clients hold /api/events open on one server; a job is enqueued
// (POST /api/media/ingest) and the time until each client has its "enqueued" message is taken,
// over several events. Also prints the server's CPU per ingest and per event fan-out, and its
// resident memory per idle stream.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_net.h"

namespace {

// One event stream. The text field is a sliding window over what was received, the response header
// included at first, while gotCurrent applies to a single ingest and is cleared before each one.
struct Client {
    int fd = -1;
    std::string text;
    bool headerSeen = false;
    bool gotCurrent = false;
    // Messages ("data: {...}") received so far.
    int messages = 0;
};

// Picks the nearest rank after sorting its own copy: for five values and p = 0.5, 0.5 * 4 + 0.5 =
// 2.5 is cut to index 2, the middle one. The list must not be empty, as size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    int pid = 0, clients = 2000, events = 20;
    std::string token;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            port = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--pid")
            pid = std::stoi(v);
        else if (k == "--token")
            token = v;
        else if (k == "--clients")
            clients = std::stoi(v);
        else if (k == "--events")
            events = std::stoi(v);
    }
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\n\r\n";
    // Read before the first stream opens, so that the later growth can be put down to the streams.
    const long rssBefore = bench::rssKiB(pid);
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Client> all(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        auto& c = all[static_cast<size_t>(i)];
        c.fd = bench::connectLoopback(port);
        // Sent while the socket still blocks, so sendAll() does not meet EAGAIN; non-blocking mode
        // follows for the epoll loop.
        bench::sendAll(c.fd, request);
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index into all, not the descriptor, lets pump() reach the client's state directly.
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    }
    std::vector<epoll_event> ready(1024);
    char buf[16384];
    // Reads whatever arrived; returns the number of clients that saw `needle` for the first time.
    auto pump = [&](int timeoutMs, const std::string& needle, std::vector<double>* arrivals,
                    bench::Clock::time_point t0) {
        int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), timeoutMs);
        int newly = 0;
        // One time for the whole batch, taken before the reads, so the work of scanning earlier
        // clients' text is not charged to later ones in the same batch.
        const auto now = bench::Clock::now();
        for (int k = 0; k < n; ++k) {
            auto& c = all[ready[static_cast<size_t>(k)].data.u32];
            // One read per readiness: the poll is level-triggered, so anything left comes back.
            ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
            if (got > 0) {
                // Counted from a little before the new bytes: a marker may straddle two reads.
                constexpr std::string_view kMarker = "data: {";
                // Steps back six bytes, one less than the marker's seven: "dat" followed by "a: {"
                // is found, while a marker already counted cannot fit in the overlap.
                size_t at =
                    c.text.size() >= kMarker.size() - 1 ? c.text.size() - (kMarker.size() - 1) : 0;
                c.text.append(buf, static_cast<size_t>(got));
                while ((at = c.text.find(kMarker, at)) != std::string::npos) {
                    ++c.messages;
                    at += kMarker.size();
                }
            }
            if (!c.headerSeen && c.text.find("\r\n\r\n") != std::string::npos) {
                // Only a 200 status line counts as an open stream; another answer ends the whole
                // run.
                c.headerSeen = c.text.rfind("HTTP/1.1 200", 0) == 0;
                if (!c.headerSeen) {
                    fmt::print("a stream was refused: {}\n", c.text.substr(0, 80));
                    std::exit(1);
                }
            }
            // The needle can stay in the window after it is found, so gotCurrent keeps a client
            // from being counted twice. With an empty needle, as while the streams open, pump()
            // only reads, checks headers and counts messages.
            if (!needle.empty() && !c.gotCurrent && c.text.find(needle) != std::string::npos) {
                c.gotCurrent = true;
                ++newly;
                if (arrivals) arrivals->push_back(bench::seconds(now - t0) * 1000.0);
            }
            // Bounds the memory per client; the 512 bytes kept let a needle or marker split
            // between two reads still be matched.
            if (c.text.size() > 4096) c.text.erase(0, c.text.size() - 512);
        }
        return newly;
    };
    auto allHeaders = [&] {
        return std::all_of(all.begin(), all.end(), [](const Client& c) { return c.headerSeen; });
    };
    const auto connectDeadline = bench::Clock::now() + std::chrono::seconds(30);
    while (!allHeaders() && bench::Clock::now() < connectDeadline) pump(100, "", nullptr, {});
    if (!allHeaders()) {
        fmt::print("not every stream opened\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssIdle = bench::rssKiB(pid);
    // Bytes per stream: a growth of 20000 KiB over 2000 clients gives 10240, printed at the end as
    // 10.0 KiB.
    const double perStream = static_cast<double>(rssIdle - rssBefore) * 1024.0 / clients;

    std::vector<double> fromRequest, spread;
    const double cpuBefore = bench::cpuMillis(pid);
    const double systemBefore = bench::systemCpuMillis(pid);
    const int messagesBefore = all.front().messages;
    for (int e = 1; e <= events; ++e) {
        for (auto& c : all) c.gotCurrent = false;
        // The clock starts before the connect, so each latency includes the connection, the POST
        // and its answer.
        const auto t0 = bench::Clock::now();
        int fd = bench::connectLoopback(port);
        const std::string body =
            fmt::format(R"({{"url":"https://example.invalid/{}","idea":"Bench {}"}})", e, e);
        bench::sendAll(fd,
                       fmt::format("POST /api/media/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Authorization: Bearer {}\r\nContent-Type: application/json\r\n"
                                   "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                   token, body.size(), body));
        std::string carry;
        const auto answer = bench::readAnswer(fd, carry);
        ::close(fd);
        const auto at = answer.body.find("\"job_id\":");
        if (answer.status != 200 || at == std::string::npos) {
            fmt::print("ingest failed: {} {}\n", answer.status, answer.body);
            return 1;
        }
        // The id runs from behind the nine characters of the quoted key and its colon to the next
        // brace, so {"job_id":42} gives 42; this needs job_id to be the last member.
        const std::string id = answer.body.substr(at + 9, answer.body.find('}', at) - at - 9);
        // The closing comma keeps job 4 from matching job 42.
        const std::string needle = R"({"event":"enqueued","job_id":)" + id + ",";
        std::vector<double> arrivals;
        int seen = 0;
        // The streams are polled only now, since the needle needs the id; a message that arrived
        // before the answer is stamped with the time of this later poll.
        const auto deadline = bench::Clock::now() + std::chrono::seconds(10);
        while (seen < clients && bench::Clock::now() < deadline)
            seen += pump(100, needle, &arrivals, t0);
        if (seen < clients) {
            fmt::print("event {}: only {} of {} clients got it\n", e, seen, clients);
            return 1;
        }
        // Every client has its message by now, so the smallest value is the first delivery and the
        // spread shows how much later the others were seen.
        const double first = *std::min_element(arrivals.begin(), arrivals.end());
        for (double a : arrivals) {
            fromRequest.push_back(a);
            spread.push_back(a - first);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Drain what came meanwhile (the worker's running/failed events).
        while (pump(0, "", nullptr, {}) > 0) {
        }
    }
    // The difference covers everything the process did in the phase, the pauses between events
    // included, not just the sends.
    const double cpuPhase = bench::cpuMillis(pid) - cpuBefore;
    const double systemPhase = bench::systemCpuMillis(pid) - systemBefore;
    const double cpuPerIngest = cpuPhase / events;
    // Every client gets every event: the first one's count is the number of fan-outs in the phase.
    const int fanOuts = all.front().messages - messagesBefore;
    fmt::print(
        "{} streams, {} events: latency from the request p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} "
        "ms (bar p99 <= 100 at 2,000 streams, <= 250 at 10,000); after the first client p99 {:.1f} "
        "ms\n",
        clients, events, percentile(fromRequest, 0.5), percentile(fromRequest, 0.99),
        percentile(fromRequest, 1.0), percentile(spread, 0.99));
    fmt::print(
        "server CPU per ingest with its fan-out (and the worker's own events meanwhile): {:.1f} "
        "ms\n",
        cpuPerIngest);
    // CPU time is read in whole clock ticks and may show no change over a short phase; the guards
    // then print 0 instead of dividing by zero.
    fmt::print(
        "server CPU per event fan-out: {:.1f} ms ({:.0f} ms over the {} events every stream got, "
        "the ingest requests and the worker included; bar <= 50 at 10,000 streams); in the "
        "kernel {:.0f} %\n",
        fanOuts > 0 ? cpuPhase / fanOuts : 0.0, cpuPhase, fanOuts,
        cpuPhase > 0 ? 100.0 * systemPhase / cpuPhase : 0.0);
    fmt::print("resident memory per idle stream: {:.1f} KiB (bar <= 16)\n", perStream / 1024.0);
    for (auto& c : all) ::close(c.fd);
    return 0;
}
