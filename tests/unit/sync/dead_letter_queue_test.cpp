// The dead-letter queue with an injected clock: the back-off schedule, permanent failures, the
// user's retry and dismiss, the counts, and the retry cycle's attempt times on 30-second ticks.
#include <gtest/gtest.h>

#include "core/json_util.h"
#include "support/loopback_http_server.h"
#include "sync/dead_letter_queue.h"
#include "sync/dlq_retry_cycle.h"
#include "sync_fixture.h"

using namespace zephra;
using zephra::test::LoopbackHttpServer;
using zephra::test::LoopbackRoute;
using zephra::test::SyncFixture;
namespace json = boost::json;

namespace {

// Drives the dead-letter queue through a clock that stands still until a test moves it, so due
// times can be checked to the second. Entries are enqueued, the clock is advanced, and then either
// the queue is asked what is due or a retry cycle is run to its end on the fixture's io_context.
// The queue and the fixture's ledger use the same database file. The cycle gets its peer lookup
// and online state as lambdas, and where a push must reach a peer, a loopback HTTP server plays
// that peer.
const Clock::time_point kStart = *parseIsoUtc("2025-03-01T09:00:00Z");

// Member order matters: dlq takes its path from f and reads now through the lambda, so both must
// be built first. The lambda holds this, so a copied or moved Queue would still read the old
// object's clock.
struct Queue {
    SyncFixture f;
    Clock::time_point now = kStart;
    DeadLetterQueue dlq{f.dir.path() / "sync_ledger.db", [this] { return now; }};

    std::int64_t add(const std::string& action = "push:update") {
        return dlq.enqueue(action, "peer-device", "A.md", "draft", "boom",
                           json::object{{"seq", 1}, {"action", "update"}});
    }
    void advance(std::chrono::seconds s) { now += s; }
};

}  // namespace

TEST(DeadLetterQueue, BackoffDoublesFromThirtySecondsUpToAnHour) {
    // The wait is 30 s times two to the power n, capped at 3600 s: n = 6 gives 1920, while n = 7
    // would give 3840 and is cut. The case n = 60 guards the cap against overflow, since 30 times
    // two to the 60th does not fit in 64 bits.
    const std::pair<int, int> cases[] = {{0, 30},  {1, 60},   {2, 120},  {3, 240},  {4, 480},
                                         {5, 960}, {6, 1920}, {7, 3600}, {8, 3600}, {60, 3600}};
    for (const auto& [n, seconds] : cases) {
        EXPECT_EQ(DeadLetterQueue::backoffFor(n).count(), seconds) << n;
    }
}

TEST(DeadLetterQueue, EnqueuedEntryIsDueAfterThirtySecondsWithItsPayload) {
    Queue q;
    const auto id = q.add();
    EXPECT_TRUE(q.dlq.getRetryable().empty());
    q.advance(std::chrono::seconds(29));
    EXPECT_TRUE(q.dlq.getRetryable().empty());
    // At exactly 30 s the entry is due, so the due time itself counts as reached.
    q.advance(std::chrono::seconds(1));
    const auto due = q.dlq.getRetryable();
    ASSERT_EQ(due.size(), 1u);
    const json::object j = due[0].toJson();
    EXPECT_EQ(j.at("id").as_int64(), id);
    EXPECT_EQ(j.at("action").as_string(), "push:update");
    // The payload comes back as JSON text, not as a nested object, with its members in the order
    // given.
    EXPECT_EQ(j.at("metadata").as_string(), R"({"seq":1,"action":"update"})");
    EXPECT_EQ(j.at("status").as_string(), "pending");
    EXPECT_EQ(j.at("retry_count").as_int64(), 0);
    EXPECT_EQ(j.at("next_retry_at").as_string(), "2025-03-01T09:00:30.000Z");
    EXPECT_EQ(j.at("created_at").as_string(), "2025-03-01T09:00:00.000Z");
    // A Boost.JSON object iterates in insertion order, so this pins the order of the members as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& kv : j) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "device_id", "entity_type", "entity_id",
                                              "action", "metadata", "error", "retry_count",
                                              "next_retry_at", "created_at", "status"}));
}

TEST(DeadLetterQueue, EighthAttemptIsAPermanentFailureThatOnlyTheUserCanReset) {
    Queue q;
    const auto id = q.add();
    const auto other = q.add();
    // Each call counts one attempt. The second entry stays pending throughout, so the retrying
    // count stays at 1.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        q.dlq.markRetrying(id);
        const auto counts = q.dlq.getCounts();
        EXPECT_EQ(counts.at("retrying").as_int64(), 1) << attempt;
    }
    // A retrying entry is not reset or dismissed by the user.
    q.dlq.retry(id);
    q.dlq.dismiss(id);
    EXPECT_EQ(q.dlq.getCounts().at("retrying").as_int64(), 1);
    // This eighth call brings the count to 8 and changes the status from retrying to
    // permanent_failure.
    q.dlq.markRetrying(id);
    auto failures = q.dlq.getPermanentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].retryCount, 8);
    EXPECT_EQ(failures[0].status, "permanent_failure");
    EXPECT_EQ(
        q.dlq.getCounts(),
        (json::object{{"pending", 1}, {"retrying", 0}, {"permanent_failure", 1}, {"total", 2}}));
    // Ten hours is far beyond the one-hour cap, so the entry is missing because of its status and
    // not because it still waits.
    q.advance(std::chrono::hours(10));
    for (const auto& e : q.dlq.getRetryable()) EXPECT_NE(e.id, id);

    q.dlq.setError(id, "still failing");
    // The user's retry sets the status back to pending, the count to 0 and the error to empty,
    // which is why an error is stored just before.
    q.dlq.retry(id);
    auto due = q.dlq.getRetryable();
    EXPECT_EQ(due.size(), 1u);  // only the other one: the reset entry waits 5 s
    q.advance(std::chrono::seconds(5));
    due = q.dlq.getRetryable();
    ASSERT_EQ(due.size(), 2u);
    // The test does not rely on the order in which two due entries are returned.
    const auto reset = due[0].id == id ? due[0] : due[1];
    EXPECT_EQ(reset.status, "pending");
    EXPECT_EQ(reset.retryCount, 0);
    EXPECT_EQ(reset.error, "");

    // Eight attempts make the other entry a permanent failure, a state in which dismiss does
    // remove it; a retrying entry was left alone above.
    for (int i = 0; i < 8; ++i) q.dlq.markRetrying(other);
    q.dlq.dismiss(other);
    EXPECT_EQ(q.dlq.getCounts().at("total").as_int64(), 1);
    q.dlq.markRetrying(424242);  // a missing id changes nothing
}

TEST(DeadLetterQueue, EmptyCountsAreZero) {
    Queue q;
    EXPECT_EQ(
        q.dlq.getCounts(),
        (json::object{{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 0}}));
}

TEST(DlqRetryCycle, FailingEntryIsTriedOnTheBackoffScheduleThenGivenUp) {
    Queue q;
    bool online = true;
    // The lookup finds no peer, so each attempt fails with the same error before anything could be
    // sent.
    DlqRetryCycle cycle(
        q.dlq, *q.f.applier, q.f.ledger->deviceId(), q.f.http,
        [](const std::string&) { return std::nullopt; }, [&] { return online; });
    const auto id = q.add();
    std::vector<long> attempts;  // seconds after enqueueing
    for (int tick = 1; tick <= 300; ++tick) {
        q.now = kStart + std::chrono::seconds(30 * tick);
        // Read before the cycle runs, because a failed attempt moves the next due time and the
        // entry would no longer show as due.
        const bool due = !q.dlq.getRetryable().empty();
        q.f.run(cycle._processDlqRetries());
        if (due) attempts.push_back(30 * tick);
    }
    // Each gap is the back-off for the count after the attempt: 30, then +60 = 90, +120 = 210, and
    // so on up to 3810 + 3600 = 7410. The 300 ticks reach 9000 s, so a ninth attempt one tick
    // after the eighth would show up here.
    EXPECT_EQ(attempts, (std::vector<long>{30, 90, 210, 450, 930, 1890, 3810, 7410}));
    const auto failures = q.dlq.getPermanentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, id);
    EXPECT_EQ(failures[0].retryCount, 8);
    EXPECT_EQ(failures[0].error, "Peer not found or inactive");
}

TEST(DlqRetryCycle, NothingHappensWhileOffline) {
    Queue q;
    DlqRetryCycle cycle(
        q.dlq, *q.f.applier, q.f.ledger->deviceId(), q.f.http,
        [](const std::string&) { return std::nullopt; }, [] { return false; });
    q.add();
    // The entry is well past its 30 s, so being offline is what keeps it from being tried.
    q.advance(std::chrono::seconds(60));
    q.f.run(cycle._processDlqRetries());
    EXPECT_EQ(q.dlq.getRetryable()[0].retryCount, 0);
}

TEST(DlqRetryCycle, PushIsSentAgainWithTheCurrentTextAndAPullIsApplied) {
    Queue q;
    LoopbackHttpServer peerServer;
    peerServer.serve("/api/sync/push", R"({"applied":1,"total":1})");
    SyncPeer peer = q.f.peer;
    peer.port = peerServer.port();
    DlqRetryCycle cycle(
        q.dlq, *q.f.applier, q.f.ledger->deviceId(), q.f.http,
        [&](const std::string& id) -> std::optional<SyncPeer> {
            if (id == peer.deviceId) return peer;
            return std::nullopt;
        },
        [] { return true; });
    q.f.writeDraft("A.md", "current text");
    // An edit made here: it is sent with the draft's current text.
    q.dlq.enqueue("push:update", peer.deviceId, "A.md", "draft", "no answer",
                  SyncFixture::entry("draft", "A.md", "update", "t", {{"content", "old"}},
                                     q.f.ledger->deviceId()));
    // The entry carries the peer's device id by default. The server offers no route but the push,
    // so the text of B.md has to come from the stored metadata.
    q.dlq.enqueue("pull:update", peer.deviceId, "B.md", "draft", "failed",
                  SyncFixture::entry("draft", "B.md", "update", "t", {{"content", "pulled"}}));
    q.advance(std::chrono::seconds(30));
    q.f.run(cycle._processDlqRetries());

    // Both retries succeeded, and a success removes the entry from the queue.
    EXPECT_EQ(q.dlq.getCounts().at("total").as_int64(), 0);
    const auto pushes = peerServer.requestsTo("/api/sync/push");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].header("authorization"), "Bearer peer-token");
    const json::object body = parseJson(pushes[0].body).as_object();
    EXPECT_EQ(body.at("device_id").as_string(), q.f.ledger->deviceId());
    const json::object sent = body.at("entries").as_array()[0].as_object();
    // The metadata travels as JSON text inside the JSON body, so it is parsed a second time.
    EXPECT_EQ(parseJson(sent.at("metadata").as_string()).as_object().at("content").as_string(),
              "current text");
    EXPECT_EQ(q.f.readDraft("B.md"), "pulled");
}

TEST(DlqRetryCycle, PushWithoutAnAnswerKeepsTheEntryWithItsError) {
    Queue q;
    LoopbackHttpServer peerServer;
    LoopbackRoute failing;
    // An answer with status 500 is treated like no answer at all, as the error text below shows.
    failing.status = 500;
    failing.body = "{}";
    peerServer.set("/api/sync/push", failing);
    SyncPeer peer = q.f.peer;
    peer.port = peerServer.port();
    DlqRetryCycle cycle(
        q.dlq, *q.f.applier, q.f.ledger->deviceId(), q.f.http,
        [&](const std::string&) -> std::optional<SyncPeer> { return peer; }, [] { return true; });
    q.add();
    q.advance(std::chrono::seconds(30));
    q.f.run(cycle._processDlqRetries());
    // After one failed attempt the back-off is 60 s. The entry is then due again although its
    // status is retrying, so getRetryable returns more than pending entries.
    q.advance(std::chrono::seconds(60));
    const auto due = q.dlq.getRetryable();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].retryCount, 1);
    EXPECT_EQ(due[0].status, "retrying");
    EXPECT_EQ(due[0].error, "Push failed — no response");
}
