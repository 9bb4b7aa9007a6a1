// AttemptThrottle: slows down guessing. Failures are counted per key (an account, an address);
// from the limit-th failure on the key is locked for a wait that starts at the base and doubles
// with every further failure, up to the longest wait. While locked, attempts are refused without
// being tried (and without counting). A key that has been quiet for the longest wait after its
// lock ended is forgotten. Runs on one thread (the server loop); the clock is handed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "core/time_format.h"

namespace zephra {

class AttemptThrottle {
  public:
    using NowFunction = std::function<Clock::time_point()>;

    struct Policy {
        int freeFailures = 5;
        std::chrono::milliseconds baseWait{std::chrono::seconds(30)};
        std::chrono::milliseconds longestWait{std::chrono::minutes(15)};
    };

    // Empty now uses the system clock.
    explicit AttemptThrottle(Policy policy, NowFunction now = {});
    AttemptThrottle() : AttemptThrottle(Policy{}) {}

    // How long the key must still wait before its next attempt; zero when it may go ahead.
    std::chrono::milliseconds waitFor(const std::string& key) const;
    // The wait in whole seconds for a Retry-After header (rounded up, at least 1).
    static long long retryAfterSeconds(std::chrono::milliseconds wait);

    // Counts a failure of the key; returns the wait it now has (zero below the limit).
    std::chrono::milliseconds recordFailure(const std::string& key);
    // Forgets the key's failures (a success).
    void reset(const std::string& key);
    // Takes back the last failure, counted ahead of an attempt that then succeeded: the count
    // drops by one and the lock is the one before that failure.
    void forgiveOne(const std::string& key);

    int failures(const std::string& key) const;
    const Policy& policy() const { return policy_; }
    std::size_t trackedKeys() const { return entries_.size(); }

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point lockedUntil{};
        // The lock before the last failure, for forgiveOne.
        Clock::time_point previousLockedUntil{};
    };
    bool _forgotten(const Entry& e, Clock::time_point now) const;
    void _prune(Clock::time_point now);

    Policy policy_;
    NowFunction now_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t pruneAt_ = 4096;
};

}  // namespace zephra
