// The offline capture queue: stamping, the queue file, flushing into the change log, the fail
// counts and the drop at the fifth failure.
#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/json_util.h"
#include "sync/offline_capture_queue.h"
#include "unit/sync/offline_stores_fixture.h"

using namespace zephra;
using zephra::sync::OfflineCaptureQueue;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Follows captures made while offline from queue() into a JSON file and from there, through
// flush(), into the ledger's change log. A queue reads its file when it is built, so a second
// makeQueue() on the same folder stands for a restart, and a test that writes the file itself must
// build the queue again afterwards. A capture that cannot be flushed stays in the file with its
// fail count until the limit drops it. The clock is fixed, and console lines are collected by the
// fixture.
const Clock::time_point kNow = Clock::time_point(std::chrono::milliseconds(1'741'000'000'123));

json::object obj(std::string_view text) {
    return parseJson(text).as_object();
}

struct QueueTest : ::testing::Test {
    test::OfflineStoresFixture f;
    // This initializer calls makeQueue(), which reads f, so f has to stay declared above it.
    std::unique_ptr<OfflineCaptureQueue> queue = makeQueue();

    std::unique_ptr<OfflineCaptureQueue> makeQueue() {
        return std::make_unique<OfflineCaptureQueue>(*f.store, f.ledger->deviceId(),
                                                     [] { return kNow; });
    }
    fs::path queueFile() const { return f.dir.path() / "zephrahold_offline_queue.json"; }
};

}  // namespace

TEST_F(QueueTest, QueueingStampsTheCaptureAndSavesTheFileForTheNextStart) {
    // The capture's own device_id "x" is replaced by this installation's id. The return value is
    // the number of captures now waiting.
    EXPECT_EQ(queue->queue(obj(R"({"entity_type":"draft","entity_id":"a.md","device_id":"x",
                                   "extra":[1,2]})")),
              1u);
    EXPECT_EQ(queue->queue(obj(R"({"entity_type":"media","entity_id":"clip"})")), 2u);
    const auto& first = queue->items().at(0).as_object();
    EXPECT_EQ(first.at("device_id"), json::value(f.ledger->deviceId()));
    // The fixed clock's 1'741'000'000'123 ms, with the last three digits kept as milliseconds.
    EXPECT_EQ(first.at("queued_at"), json::value("2025-03-03T11:06:40.123Z"));
    EXPECT_EQ(first.at("extra"), json::value(json::array{1, 2})) << "other members travel along";
    EXPECT_TRUE(f.logged("[OK] Offline capture queued (2 pending)"));

    const std::string text = readFile(queueFile());
    EXPECT_EQ(text, toPrettyJson(queue->items()));
    EXPECT_NE(text.find("\n  {\n    \"entity_type\""), std::string::npos) << text;

    // The second queue gets nothing but the folder, so equal items prove that the file holds the
    // whole state.
    auto again = makeQueue();
    EXPECT_EQ(again->items(), queue->items());
}

TEST_F(QueueTest, FlushMovesCapturesIntoTheChangeLogWithTheirDefaults) {
    // Straight from the queue file: no type (a draft), no action (create).
    writeFileAtomic(queueFile(),
                    R"([{"entity_id":"x.md","metadata":{"content":"# X\n"}},
                        {"entity_type":"media","entity_id":"clip","action":"delete",
                         "metadata":{"path":"clip/a.mp4"}}])");
    // The fixture's queue was built before the file was written and knows nothing of it.
    queue = makeQueue();
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ(queue->flush(*f.ledger), 2);
    EXPECT_EQ(queue->size(), 0u);
    // An emptied queue leaves an empty array in the file, so a restart does not flush the same
    // captures again.
    EXPECT_EQ(parseJson(readFile(queueFile())), json::value(json::array{}));
    EXPECT_EQ(readFile(f.store->draftsDir() / "x.md"), "# X\n") << "the missing draft is written";

    const auto rows = f.ledger->getChangesSince(std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    // Rows come out in the order of the captures, with the missing type and action filled in.
    EXPECT_EQ(rows[0].at("action"), json::value("create"));
    EXPECT_EQ(rows[0].at("entity_type"), json::value("draft"));
    EXPECT_EQ(rows[0].at("entity_id"), json::value("x.md"));
    EXPECT_EQ(parseJson(rows[0].at("metadata").as_string()),
              json::value(obj(R"({"content":"# X\n"})")));
    EXPECT_EQ(rows[0].at("device_id"), json::value(f.ledger->deviceId()));
    EXPECT_EQ(rows[1].at("action"), json::value("delete"));
    EXPECT_EQ(rows[1].at("entity_type"), json::value("media"));
    EXPECT_TRUE(f.logged("[OK] Flushed 2 offline capture(s) to sync ledger"));
    EXPECT_EQ(queue->flush(*f.ledger), 0) << "an empty queue flushes nothing";
}

TEST_F(QueueTest, FlushKeepsADraftEditedSinceItWasCaptured) {
    queue->queue(obj(R"({"entity_type":"draft","entity_id":"n.md","metadata":{"content":"v1"}})"));
    // Puts the captured text into the drafts folder at once, ahead of the flush.
    queue->writeDraftContent(queue->items().back().as_object());
    EXPECT_EQ(readFile(f.store->draftsDir() / "n.md"), "v1");
    writeFileAtomic(f.store->draftsDir() / "n.md", "v2, edited later");
    // The capture is still recorded and counted, but flush writes a draft's text just when the
    // file is missing. Writing it here would put the old "v1" over the later edit.
    EXPECT_EQ(queue->flush(*f.ledger), 1);
    EXPECT_EQ(readFile(f.store->draftsDir() / "n.md"), "v2, edited later");
}

TEST_F(QueueTest, ACaptureThatKeepsFailingIsRetriedAndDroppedAtTheFifthFailure) {
    // The content is a number instead of text, so this capture fails on each flush.
    queue->queue(obj(R"({"entity_type":"draft","entity_id":"bad.md","metadata":{"content":7}})"));
    queue->queue(obj(R"({"entity_type":"draft","entity_id":"ok.md"})"));
    // First attempt: the bad capture stays behind, yet the good one queued after it still gets
    // through.
    EXPECT_EQ(queue->flush(*f.ledger), 1);
    ASSERT_EQ(queue->size(), 1u);
    // Attempts 2 to 4 move nothing and raise the count to 4, one short of the limit.
    for (int attempt = 2; attempt <= 4; ++attempt) EXPECT_EQ(queue->flush(*f.ledger), 0);
    // A reference into the queue's own array; it must not be used after the next flush, which
    // removes the element.
    const auto& kept = queue->items().at(0).as_object();
    EXPECT_EQ(kept.at("_fail_count"), json::value(4));
    EXPECT_EQ(kept.at("_last_error"), json::value("metadata.content is not text"));
    EXPECT_TRUE(f.logged(
        "[--] Offline queue: failed to flush draft/bad.md (attempt 4/5): metadata.content is "
        "not text"));
    EXPECT_TRUE(f.logged("[--] 1 offline capture(s) failed, will retry"));
    EXPECT_EQ(parseJson(readFile(queueFile())).as_array().at(0).as_object().at("_fail_count"),
              json::value(4))
        << "the count survives a restart";

    // The fifth failure removes the capture, and it is not counted as flushed.
    EXPECT_EQ(queue->flush(*f.ledger), 0);
    EXPECT_EQ(queue->size(), 0u);
    EXPECT_TRUE(f.logged(
        "[!!] Dead-lettered offline capture: draft/bad.md (failed 5x: metadata.content is not "
        "text)"));
    EXPECT_EQ(f.ledger->getChangesSince(std::nullopt).size(), 1u) << "only ok.md was recorded";
}

TEST_F(QueueTest, ACaptureNamingAFileOutsideTheDraftsFolderNeverWritesThere) {
    // The name climbs one level out of the drafts folder.
    writeFileAtomic(queueFile(), R"([{"entity_id":"../escape.md","metadata":{"content":"x"}}])");
    queue = makeQueue();
    EXPECT_EQ(queue->flush(*f.ledger), 0);
    EXPECT_FALSE(fs::exists(f.dir.path() / "escape.md"));
    // The refusal is handled like other failures: flush does not throw, and the capture stays with
    // a count of 1.
    EXPECT_EQ(queue->items().at(0).as_object().at("_fail_count"), json::value(1));
}

TEST_F(QueueTest, AnUnreadableQueueFileIsLoggedAndLeavesAnEmptyQueue) {
    writeFileAtomic(queueFile(), "{not json");
    // Building the queue must not throw on a damaged file, or the application could not start with
    // it.
    queue = makeQueue();
    EXPECT_EQ(queue->size(), 0u);
    // Just the start of the line is compared, because the rest carries the error's own wording.
    bool seen = false;
    for (const auto& line : f.lines)
        seen |= line.starts_with("[--] Failed to load offline queue: ");
    EXPECT_TRUE(seen);
}
