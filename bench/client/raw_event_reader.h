// The reference reader of the event stream: a blocking socket on its own thread that notes the
// arrival time of every "enqueued" message as soon as its bytes are read, with no HTTP or JSON
// library in between. Its rate is the rate at which the server sends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class RawEventReader {
  public:
    using Clock = std::chrono::steady_clock;

    RawEventReader(std::uint16_t port, std::string token, int expected);
    ~RawEventReader();
    // True once the response headers arrived (the server registered the stream).
    bool connected() const { return connected_; }
    bool finished() const { return finished_; }
    const std::vector<Clock::time_point>& times() const { return times_; }
    const std::vector<long>& jobIds() const { return ids_; }

  private:
    void run(std::uint16_t port, std::string token, int expected);

    std::atomic<bool> connected_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stop_{false};
    std::vector<Clock::time_point> times_;
    std::vector<long> ids_;
    std::thread thread_;
};
