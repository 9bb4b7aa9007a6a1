// The guessing back-off: free failures, the doubling wait and its ceiling, reset, the failure
// taken back after a success, and keys forgotten after a quiet spell.
#include <gtest/gtest.h>

#include "core/attempt_throttle.h"

using namespace zephra;
using namespace std::chrono_literals;

namespace {

struct Harness {
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));
    AttemptThrottle throttle{AttemptThrottle::Policy{}, [this] { return now; }};
};

}  // namespace

TEST(AttemptThrottle, FiveFailuresLockThenEachFurtherOneDoublesUpToFifteenMinutes) {
    Harness h;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(h.throttle.recordFailure("ann"), 0ms) << i;
        EXPECT_EQ(h.throttle.waitFor("ann"), 0ms) << i;
    }
    // The fifth failure locks for 30 s; each one after its wait doubles it, up to 15 minutes.
    const std::chrono::seconds waits[] = {30s, 60s, 120s, 240s, 480s, 900s, 900s, 900s};
    for (const auto wait : waits) {
        EXPECT_EQ(h.throttle.recordFailure("ann"), wait);
        EXPECT_EQ(h.throttle.waitFor("ann"), wait);
        h.now += wait - 1s;
        EXPECT_EQ(h.throttle.waitFor("ann"), 1s);
        EXPECT_EQ(AttemptThrottle::retryAfterSeconds(h.throttle.waitFor("ann")), 1);
        h.now += 1s;
        EXPECT_EQ(h.throttle.waitFor("ann"), 0ms);
    }
    // Other keys are untouched.
    EXPECT_EQ(h.throttle.failures("bob"), 0);
    EXPECT_EQ(h.throttle.waitFor("bob"), 0ms);
}

TEST(AttemptThrottle, RetryAfterRoundsUpToWholeSeconds) {
    EXPECT_EQ(AttemptThrottle::retryAfterSeconds(30000ms), 30);
    EXPECT_EQ(AttemptThrottle::retryAfterSeconds(29001ms), 30);
    EXPECT_EQ(AttemptThrottle::retryAfterSeconds(1ms), 1);
    EXPECT_EQ(AttemptThrottle::retryAfterSeconds(0ms), 1);
}

TEST(AttemptThrottle, ResetForgetsTheKey) {
    Harness h;
    for (int i = 0; i < 5; ++i) h.throttle.recordFailure("ann");
    EXPECT_GT(h.throttle.waitFor("ann"), 0ms);
    h.throttle.reset("ann");
    EXPECT_EQ(h.throttle.waitFor("ann"), 0ms);
    EXPECT_EQ(h.throttle.failures("ann"), 0);
    // Counting starts again from nothing.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.throttle.recordFailure("ann"), 0ms);
}

TEST(AttemptThrottle, ForgivingTheLastFailureRestoresTheLockBeforeIt) {
    Harness h;
    for (int i = 0; i < 4; ++i) h.throttle.recordFailure("addr");
    // A fifth attempt counted ahead locks; when it succeeds the lock goes with it.
    EXPECT_EQ(h.throttle.recordFailure("addr"), 30s);
    h.throttle.forgiveOne("addr");
    EXPECT_EQ(h.throttle.waitFor("addr"), 0ms);
    EXPECT_EQ(h.throttle.failures("addr"), 4);

    // Above the limit: after the wait an attempt counted ahead (60 s) and then forgiven leaves
    // no lock, since the one before it had ended.
    EXPECT_EQ(h.throttle.recordFailure("addr"), 30s);
    h.now += 30s;
    EXPECT_EQ(h.throttle.recordFailure("addr"), 60s);
    h.throttle.forgiveOne("addr");
    EXPECT_EQ(h.throttle.waitFor("addr"), 0ms);
    EXPECT_EQ(h.throttle.failures("addr"), 5);
}

TEST(AttemptThrottle, AQuietKeyIsForgottenAfterTheLongestWait) {
    Harness h;
    for (int i = 0; i < 4; ++i) h.throttle.recordFailure("ann");
    h.now += 15min - 1s;
    EXPECT_EQ(h.throttle.failures("ann"), 4);
    h.now += 1s;
    EXPECT_EQ(h.throttle.failures("ann"), 0);
    // The next failure is the first of a new count.
    EXPECT_EQ(h.throttle.recordFailure("ann"), 0ms);
    EXPECT_EQ(h.throttle.failures("ann"), 1);
}

TEST(AttemptThrottle, ManyKeysArePrunedOnceForgotten) {
    Harness h;
    for (int i = 0; i < 5000; ++i) h.throttle.recordFailure("user-" + std::to_string(i));
    EXPECT_EQ(h.throttle.trackedKeys(), 5000u);
    // The sweep at 4096 found nothing forgotten; the next one comes when the table has doubled
    // (8192) and drops the 5000 forgotten keys.
    h.now += 16min;
    for (int i = 0; i < 3200; ++i) h.throttle.recordFailure("late-" + std::to_string(i));
    EXPECT_EQ(h.throttle.trackedKeys(), 3200u);
    EXPECT_EQ(h.throttle.failures("late-0"), 1);
}

TEST(AttemptThrottle, KeysStillCountingSurviveASweep) {
    Harness h;
    for (int i = 0; i < 5; ++i) h.throttle.recordFailure("locked");
    for (int i = 0; i < 4100; ++i) h.throttle.recordFailure("user-" + std::to_string(i));
    // Sweeps drop only forgotten keys: the locked one keeps its wait through them.
    EXPECT_EQ(h.throttle.waitFor("locked"), 30s);
    EXPECT_EQ(h.throttle.failures("user-0"), 1);
    h.now += 16min;
    for (int i = 0; i < 5000; ++i) h.throttle.recordFailure("late-" + std::to_string(i));
    EXPECT_EQ(h.throttle.failures("locked"), 0);
    EXPECT_EQ(h.throttle.trackedKeys(), 5000u);
}
