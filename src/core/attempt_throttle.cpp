#include "core/attempt_throttle.h"

#include <algorithm>

namespace zephra {

namespace {

// From this many keys on, forgotten ones are dropped before a new one is added; the next sweep
// waits until the table has doubled, so a flood of new keys costs each one a constant share.
constexpr std::size_t kFirstPrune = 4096;

}  // namespace

AttemptThrottle::AttemptThrottle(Policy policy, NowFunction now)
    : policy_(policy), now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {}

bool AttemptThrottle::_forgotten(const Entry& e, Clock::time_point now) const {
    // A key below the limit has no lock: it is forgotten a longest wait after its last failure,
    // which recordFailure keeps in lockedUntil as well.
    return now >= e.lockedUntil + policy_.longestWait;
}

void AttemptThrottle::_prune(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = _forgotten(it->second, now) ? entries_.erase(it) : std::next(it);
    }
}

std::chrono::milliseconds AttemptThrottle::waitFor(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::chrono::milliseconds(0);
    const Clock::time_point now = now_();
    if (it->second.failures < policy_.freeFailures || now >= it->second.lockedUntil) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.lockedUntil - now);
}

long long AttemptThrottle::retryAfterSeconds(std::chrono::milliseconds wait) {
    return std::max<long long>(1, (wait.count() + 999) / 1000);
}

std::chrono::milliseconds AttemptThrottle::recordFailure(const std::string& key) {
    const Clock::time_point now = now_();
    auto it = entries_.find(key);
    if (it != entries_.end() && _forgotten(it->second, now)) {
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        if (entries_.size() >= pruneAt_) {
            _prune(now);
            pruneAt_ = std::max(kFirstPrune, 2 * entries_.size());
        }
        it = entries_.emplace(key, Entry{}).first;
    }
    Entry& e = it->second;
    e.previousLockedUntil = e.lockedUntil;
    ++e.failures;
    if (e.failures < policy_.freeFailures) {
        e.lockedUntil = now;
        return std::chrono::milliseconds(0);
    }
    // The limit-th failure waits the base; each one after it twice the one before.
    auto wait = policy_.baseWait;
    for (int i = policy_.freeFailures; i < e.failures && wait < policy_.longestWait; ++i) wait *= 2;
    wait = std::min(wait, policy_.longestWait);
    e.lockedUntil = now + wait;
    return wait;
}

void AttemptThrottle::reset(const std::string& key) {
    entries_.erase(key);
}

void AttemptThrottle::forgiveOne(const std::string& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    if (--e.failures <= 0) {
        entries_.erase(it);
        return;
    }
    e.lockedUntil = std::min(e.lockedUntil, std::max(e.previousLockedUntil, now_()));
    if (e.failures < policy_.freeFailures) e.lockedUntil = std::min(e.lockedUntil, now_());
}

int AttemptThrottle::failures(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || _forgotten(it->second, now_())) return 0;
    return it->second.failures;
}

}  // namespace zephra
