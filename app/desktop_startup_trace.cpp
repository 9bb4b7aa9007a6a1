/*
 * Prints timing lines to standard output once tracing is enabled: milliseconds since the program's
 * statics were set up, the steady clock's own reading in seconds, and the CPU time of the whole
 * process in milliseconds.
 */
#include "app/desktop_startup_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zephra::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Taken while the program's statics are set up, before main runs.
const Clock::time_point programStart = Clock::now();
std::atomic<bool> enabled{false};
std::mutex printing;

}  // namespace

void enableStartupTrace() {
    enabled.store(true, std::memory_order_relaxed);
}

bool startupTraceOn() {
    return enabled.load(std::memory_order_relaxed);
}

void traceStartup(const char* what) {
    if (!startupTraceOn()) return;
    const Clock::time_point now = Clock::now();
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - programStart).count();
    const double monotonic = std::chrono::duration<double>(now.time_since_epoch()).count();
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double cpuMs =
        static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    // The times are taken before the lock, so waiting for another thread's line is not counted,
    // though lines may then appear slightly out of time order.
    std::lock_guard lock(printing);
    std::printf("[trace] %s %lld ms @%.6f cpu %.3f\n", what, static_cast<long long>(sinceStart),
                monotonic, cpuMs);
    std::fflush(stdout);
}

}  // namespace zephra::desktop
