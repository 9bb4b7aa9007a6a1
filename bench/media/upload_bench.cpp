// Upload benchmark: the same multipart upload of a large file sent to the server and to nginx
// (which keeps the body in a file, client_body_in_file_only), alternating, several rounds. Prints
// the throughput of each, their ratio and the server's peak resident memory growth per upload.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_net.h"

namespace {

// Filled in main from flag and value pairs. A zephraPid of 0 skips the memory measurement, an
// empty token leaves out the Authorization header, and an empty mediaDir skips the clean-up.
struct Options {
    std::uint16_t zephraPort = 0;
    std::uint16_t nginxPort = 0;
    int zephraPid = 0;
    std::string token;
    std::string mediaDir;  // where the server stores uploads; cleared after each round
    std::uint64_t mib = 400;
    int rounds = 3;
};

const std::string kBoundary = "----benchBoundary5f2c9a0e4b7d1c3a";

struct Result {
    double seconds = 0;
    long peakGrowthKiB = 0;
    int status = 0;
};

// Streams the body by sending the same block again and again, so the client never holds the whole
// file. The time runs from before the connect until the answer has been read. With pid 0
// peakGrowthKiB stays 0.
Result uploadOnce(std::uint16_t port, const std::string& path, const std::string& token,
                  std::uint64_t fileBytes, const std::string& block, int pid) {
    const std::string prefix =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nBench\r\n--" +
        kBoundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string suffix = "\r\n--" + kBoundary + "--\r\n";
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    // The length must match the bytes sent after the head: prefix, file and suffix. The header
    // names the bare boundary, while each delimiter in the body puts "--" in front of it and the
    // last one adds "--" behind.
    head += "Content-Type: multipart/form-data; boundary=" + kBoundary +
            "\r\nContent-Length: " + std::to_string(prefix.size() + fileBytes + suffix.size()) +
            "\r\nConnection: close\r\n\r\n";

    long baseline = 0;
    // The peak is reset before the upload, so that the value read afterwards belongs to this
    // upload and not to an earlier round.
    if (pid > 0) {
        bench::resetPeak(pid);
        baseline = bench::rssKiB(pid);
    }
    const auto start = bench::Clock::now();
    int fd = bench::connectLoopback(port);
    bench::sendAll(fd, head + prefix);
    // The last piece is cut to what is left. From main the size is a whole number of MiB and the
    // block is 1 MiB, so 400 MiB takes 400 full sends. A failed send ends the loop, but the answer
    // is still read for its status.
    for (std::uint64_t left = fileBytes; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!bench::sendAll(fd, block.data(), n)) break;
        left -= n;
    }
    bench::sendAll(fd, suffix);
    std::string carry;
    const auto answer = bench::readAnswer(fd, carry);
    const auto elapsed = bench::Clock::now() - start;
    ::close(fd);
    Result r;
    r.seconds = bench::seconds(elapsed);
    r.status = answer.status;
    if (pid > 0) r.peakGrowthKiB = bench::peakKiB(pid) - baseline;
    return r;
}

// Takes a copy, so sorting leaves the caller's rounds in order. An even count gives the upper
// middle value: of 4 values, the one at index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // A last flag without a value is ignored, and an unknown flag is skipped together with its
    // value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--zephra-port")
            o.zephraPort = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--nginx-port")
            o.nginxPort = static_cast<std::uint16_t>(std::stoi(v));
        else if (k == "--zephra-pid")
            o.zephraPid = std::stoi(v);
        else if (k == "--token")
            o.token = v;
        else if (k == "--media-dir")
            o.mediaDir = v;
        else if (k == "--mib")
            o.mib = std::stoull(v);
        else if (k == "--rounds")
            o.rounds = std::stoi(v);
    }
    std::string block(1 << 20, '\0');
    // A xorshift generator with a fixed start fills the block, so every run sends the same bytes.
    // The start must not be 0, since the shifts and xors would then give 0 forever.
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    const std::uint64_t bytes = o.mib << 20;
    std::vector<double> zephra, nginx;
    long worstGrowth = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        const auto n = uploadOnce(o.nginxPort, "/upload", "", bytes, block, 0);
        const auto z =
            uploadOnce(o.zephraPort, "/api/media/upload", o.token, bytes, block, o.zephraPid);
        // One failed upload ends the run before its rates can enter the medians.
        if (z.status != 200 || n.status != 200) {
            fmt::print("round {}: unexpected status zephra={} nginx={}\n", round, z.status,
                       n.status);
            return 1;
        }
        // Rates use decimal megabytes: 400 MiB is 419.43 MB, so an upload of 2 s counts as 209.7
        // MB/s.
        const double mb = static_cast<double>(bytes) / 1e6;
        fmt::print(
            "round {}: nginx {:.1f} MB/s ({:.2f} s), zephrahold {:.1f} MB/s ({:.2f} s), "
            "peak RSS growth {:.1f} MiB\n",
            round, mb / n.seconds, n.seconds, mb / z.seconds, z.seconds,
            static_cast<double>(z.peakGrowthKiB) / 1024.0);
        nginx.push_back(mb / n.seconds);
        zephra.push_back(mb / z.seconds);
        worstGrowth = std::max(worstGrowth, z.peakGrowthKiB);
        // Removes just the "Bench" folder, the name sent in the idea field. The error code
        // overload keeps a failed removal from throwing.
        if (!o.mediaDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(o.mediaDir) / "Bench", ec);
        }
    }
    // The ratio of the two medians, above 1 when the server is faster than nginx. The bars are
    // only printed: missing them does not change the exit code.
    const double ratio = median(zephra) / median(nginx);
    fmt::print(
        "upload {} MiB: median zephrahold {:.1f} MB/s, nginx {:.1f} MB/s, ratio {:.2f} "
        "(bar >= 0.70); worst peak RSS growth {:.1f} MiB (bar <= 32)\n",
        o.mib, median(zephra), median(nginx), ratio, static_cast<double>(worstGrowth) / 1024.0);
    return 0;
}
