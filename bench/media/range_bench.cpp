// Byte-range benchmark: keep-alive clients asking for random 1 MiB ranges of one large media file,
// first from nginx, then from the server, alternating for several rounds. Every answer is checked
// byte for byte against the file. Prints MB/s of each and the ratio.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_net.h"

namespace {

// Length of each range asked for, and the exact body size an answer must have.
constexpr std::uint64_t kSlice = 1 << 20;

// Bytes and requests count only answers that passed the check; seconds is the measured time, which
// may exceed the duration asked for.
struct Outcome {
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t mismatches = 0;
    double seconds = 0;
};

// Runs one thread per connection until a common deadline and adds up their counts in shared
// atomics. The file must be larger than kSlice, because offsets are taken modulo size - kSlice.
Outcome run(std::uint16_t port, const std::string& path, const std::string& token, const char* file,
            std::uint64_t size, int connections, double duration) {
    std::atomic<std::uint64_t> bytes{0}, requests{0}, mismatches{0};
    const auto start = bench::Clock::now();
    const auto deadline = start + std::chrono::duration_cast<bench::Clock::duration>(
                                      std::chrono::duration<double>(duration));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            // Fixed seeds make thread c ask for the same sequence of offsets on every run, so both
            // servers face the same pattern of ranges.
            std::mt19937_64 rng(1234 + c);
            int fd = bench::connectLoopback(port);
            std::string carry;
            while (bench::Clock::now() < deadline) {
                const std::uint64_t offset = rng() % (size - kSlice);
                std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
                // Range ends are inclusive: offset 0 asks for bytes=0-1048575, which is 1048576
                // bytes.
                req += fmt::format("Range: bytes={}-{}\r\n\r\n", offset, offset + kSlice - 1);
                if (!bench::sendAll(fd, req)) break;
                auto a = bench::readAnswer(fd, carry);
                // A 200 with the whole file counts as wrong too, since 206 is the status for a
                // range that was honoured. The size test must come before memcmp(), which would
                // otherwise read past a short body.
                if (!a.ok || a.status != 206 || a.body.size() != kSlice ||
                    std::memcmp(a.body.data(), file + offset, kSlice) != 0) {
                    ++mismatches;
                    break;
                }
                bytes += kSlice;
                ++requests;
            }
            ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    Outcome o;
    // Measured after the joins: the deadline is tested only between requests, so the last answers
    // may end after it, and their bytes are counted.
    o.seconds = bench::seconds(bench::Clock::now() - start);
    o.bytes = bytes;
    o.requests = requests;
    o.mismatches = mismatches;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t zephraPort = 0, nginxPort = 0;
    std::string token, path, filePath;
    int connections = 4, rounds = 3;
    double duration = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--zephra-port")
            zephraPort = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--nginx-port")
            nginxPort = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--token")
            token = v;
        else if (k == "--path")
            path = v;
        else if (k == "--file")
            filePath = v;
        else if (k == "--connections")
            connections = std::stoi(v);
        else if (k == "--seconds")
            duration = std::stod(v);
        else if (k == "--rounds")
            rounds = std::stoi(v);
    }
    int fd = ::open(filePath.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror("open");
        return 2;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // One read-only mapping serves all threads, so checking an answer needs no read call or
    // private copy of the file.
    const char* file =
        static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
    std::vector<double> z, n;
    for (int r = 1; r <= rounds; ++r) {
        // The empty token leaves the Authorization header out of the requests to nginx.
        const auto ng = run(nginxPort, path, "", file, size, connections, duration);
        const auto ze = run(zephraPort, path, token, file, size, connections, duration);
        if (ng.mismatches || ze.mismatches) {
            fmt::print("round {}: wrong answers nginx={} zephrahold={}\n", r, ng.mismatches,
                       ze.mismatches);
            return 1;
        }
        // MB means 10^6 bytes here: 500 ranges in one second are 524.288 MB/s.
        const double nm = static_cast<double>(ng.bytes) / 1e6 / ng.seconds;
        const double zm = static_cast<double>(ze.bytes) / 1e6 / ze.seconds;
        fmt::print(
            "round {}: nginx {:.0f} MB/s ({} ranges), zephrahold {:.0f} MB/s ({} ranges), all "
            "bytes identical\n",
            r, nm, ng.requests, zm, ze.requests);
        n.push_back(nm);
        z.push_back(zm);
    }
    // The two lists are sorted apart, so the medians may come from different rounds; with an even
    // count the upper middle is taken, index 2 of 4. At least one round is needed for an element
    // to exist.
    std::sort(z.begin(), z.end());
    std::sort(n.begin(), n.end());
    const double zm = z[z.size() / 2], nm = n[n.size() / 2];
    fmt::print(
        "1 MiB ranges, {} connections: median zephrahold {:.0f} MB/s, nginx {:.0f} MB/s, ratio "
        "{:.2f} (bar >= 0.80)\n",
        connections, zm, nm, zm / nm);
    return 0;
}
