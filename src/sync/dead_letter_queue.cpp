/*
 * Keeps failed sync operations as rows of one SQLite table and moves them through three statuses.
 * A new row is pending; each counted attempt makes it retrying with a later due time, until the
 * attempt limit turns it into a permanent failure. The due query skips permanent failures, so from
 * there a row only leaves by removal or by a user's retry or dismissal. Statements reach the
 * connection through one accessor that throws once the queue is closed. Times come from an
 * injected clock and are stored as text.
 */
#include "sync/dead_letter_queue.h"

#include "core/sqlite_db.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>

#include "core/errors.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/sql_rows.h"
#include "sync/sync_schema.h"

namespace zephra {

namespace {

// The order is a contract with readEntry, which reads by position: a column added or moved here
// must be moved there too.
constexpr const char* kColumns =
    "id, device_id, entity_type, entity_id, action, metadata, error, retry_count, next_retry_at, "
    "created_at, status";

// The statement must stand on a row selected with kColumns. A NULL metadata becomes "{}", so the
// text still parses as a JSON object.
DeadLetterEntry readEntry(SQLite::Statement& s) {
    DeadLetterEntry e;
    e.id = s.getColumn(0).getInt64();
    e.deviceId = s.getColumn(1).getString();
    e.entityType = s.getColumn(2).getString();
    e.entityId = s.getColumn(3).getString();
    e.action = s.getColumn(4).getString();
    e.metadata = s.getColumn(5).isNull() ? "{}" : s.getColumn(5).getString();
    e.error = s.getColumn(6).getString();  // NULL reads as ""
    e.retryCount = s.getColumn(7).getInt64();
    e.nextRetryAt = s.getColumn(8).getString();
    e.createdAt = s.getColumn(9).getString();
    e.status = s.getColumn(10).getString();
    return e;
}

// Parameters must be bound before the call, since stepping starts here; no matching rows give an
// empty vector.
std::vector<DeadLetterEntry> readAll(SQLite::Statement& s) {
    std::vector<DeadLetterEntry> entries;
    while (s.executeStep()) entries.push_back(readEntry(s));
    return entries;
}

}  // namespace

json::object DeadLetterEntry::toJson() const {
    return {{"id", id},
            {"device_id", deviceId},
            {"entity_type", entityType},
            {"entity_id", entityId},
            {"action", action},
            {"metadata", metadata},
            {"error", error},
            {"retry_count", retryCount},
            {"next_retry_at", nextRetryAt},
            {"created_at", createdAt},
            {"status", status}};
}

// An empty now falls back to the real clock; passing one lets a caller control due times without
// waiting.
DeadLetterQueue::DeadLetterQueue(const std::filesystem::path& dbPath, NowFunction now)
    : now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {
    db_ = openDatabase(dbPath, {.privateFile = true});
    // The ledger's connection writes to the same file.
    db_->setBusyTimeout(5000);
    // Runs after the busy timeout is set, so creating the table also waits for a lock held by
    // another connection.
    sync_schema::createDeadLetterTable(*db_);
}

DeadLetterQueue::~DeadLetterQueue() = default;

// Dropping the connection is what marks the queue as closed: later database calls throw BadState,
// while a second close does nothing.
void DeadLetterQueue::close() {
    db_.reset();
}

SQLite::Database& DeadLetterQueue::_database() {
    if (!db_) throw BadState("The dead-letter queue is closed");
    return *db_;
}

// Attempt 1 gives 60 s, attempt 6 gives 1920 s, and attempt 7 would give 3840 s but is cut to 3600
// s. A negative attempt counts as 0 and gives 30 s.
std::chrono::seconds DeadLetterQueue::backoffFor(std::int64_t attempt) {
    // 30 × 2^n passes the cap from n = 7 on; stop doubling there so large n cannot overflow.
    const std::int64_t n = std::clamp<std::int64_t>(attempt, 0, 7);
    return std::min(std::chrono::seconds(kFirstDelay.count() << n), kMaxDelay);
}

std::string DeadLetterQueue::_isoAfter(std::chrono::seconds delay) const {
    return isoUtcMillis(now_() + delay);
}

// The retry cycle reads the direction from the part of action before the first colon, so callers
// must put "push" or "pull" there. The id and type arguments come in the opposite order to their
// columns, hence the crossed binds 2 and 3.
std::int64_t DeadLetterQueue::enqueue(const std::string& action, const std::string& deviceId,
                                      const std::string& entityId, const std::string& entityType,
                                      const std::string& error, const json::value& payload) {
    SQLite::Statement insert(
        _database(),
        "INSERT INTO dead_letter_queue (device_id, entity_type, entity_id, action, metadata, "
        "error, retry_count, next_retry_at, created_at, status) "
        "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 'pending')");
    insert.bind(1, deviceId);
    insert.bind(2, entityType);
    insert.bind(3, entityId);
    insert.bind(4, action);
    insert.bind(5, zephra::toJson(payload));
    insert.bind(6, error);
    insert.bind(7, _isoAfter(kFirstDelay));
    insert.bind(8, isoUtcMillis(now_()));
    insert.exec();
    // The last row id belongs to this connection, so inserts made through the ledger's connection
    // cannot change it.
    const std::int64_t id = _database().getLastInsertRowid();
    consoleLine(fmt::format("[DLQ] Enqueued failed {} on {}:{} (error: {}, id: {})", action,
                            entityType, entityId, error, id));
    return id;
}

// Due times are compared as text, so both sides must come from the same isoUtcMillis format.
std::vector<DeadLetterEntry> DeadLetterQueue::getRetryable() {
    SQLite::Statement select(
        _database(), fmt::format("SELECT {} FROM dead_letter_queue WHERE status IN ('pending', "
                                 "'retrying') AND next_retry_at <= ? ORDER BY next_retry_at ASC",
                                 kColumns));
    select.bind(1, isoUtcMillis(now_()));
    return readAll(select);
}

// Meant to run before the attempt itself, so an attempt cut short by a crash still counts. An id
// that no longer exists is ignored.
void DeadLetterQueue::markRetrying(std::int64_t id) {
    SQLite::Statement select(_database(), "SELECT retry_count FROM dead_letter_queue WHERE id = ?");
    select.bind(1, id);
    if (!select.executeStep()) return;
    const std::int64_t n = select.getColumn(0).getInt64() + 1;
    const std::string now = isoUtcMillis(now_());
    // With a stored count of 7, n becomes 8 and the row stops being due. The due time is left as
    // it was, because the status alone now keeps the row out of getRetryable. The caller's eighth
    // attempt can still succeed and remove the row.
    if (n >= kMaxAttempts) {
        SQLite::Statement update(_database(),
                                 "UPDATE dead_letter_queue SET status = 'permanent_failure', "
                                 "retry_count = ?, last_retry_at = ? WHERE id = ?");
        update.bind(1, n);
        update.bind(2, now);
        update.bind(3, id);
        update.exec();
        consoleLine(
            fmt::format("[DLQ] Entry {} moved to permanent failure after {} retries", id, n));
        return;
    }
    // Uses the count that includes this attempt: the first one sets the next due time 60 s ahead,
    // not 30 s.
    const std::string next = _isoAfter(backoffFor(n));
    SQLite::Statement update(_database(),
                             "UPDATE dead_letter_queue SET status = 'retrying', retry_count = ?, "
                             "next_retry_at = ?, last_retry_at = ? WHERE id = ?");
    update.bind(1, n);
    update.bind(2, next);
    update.bind(3, now);
    update.bind(4, id);
    update.exec();
    consoleLine(fmt::format("[DLQ] Entry {} retry {} scheduled for {}", id, n, next));
}

// Changes only the text; status, count and due time stay as markRetrying left them.
void DeadLetterQueue::setError(std::int64_t id, const std::string& error) {
    SQLite::Statement update(_database(), "UPDATE dead_letter_queue SET error = ? WHERE id = ?");
    update.bind(1, error);
    update.bind(2, id);
    update.exec();
}

// Takes any status, because a successful eighth attempt finds its row already marked as a
// permanent failure.
void DeadLetterQueue::remove(std::int64_t id) {
    SQLite::Statement del(_database(), "DELETE FROM dead_letter_queue WHERE id = ?");
    del.bind(1, id);
    del.exec();
}

// Clearing the count gives the entry a full new series of attempts, the first due after 5 s. The
// status condition keeps a row still in its back-off from being reset.
void DeadLetterQueue::retry(std::int64_t id) {
    SQLite::Statement update(
        _database(),
        "UPDATE dead_letter_queue SET status = 'pending', retry_count = 0, next_retry_at = ?, "
        "error = '' WHERE id = ? AND status = 'permanent_failure'");
    update.bind(1, _isoAfter(kUserRetryDelay));
    update.bind(2, id);
    update.exec();
    consoleLine(fmt::format("[DLQ] Entry {} reset for retry by user", id));
}

void DeadLetterQueue::dismiss(std::int64_t id) {
    SQLite::Statement del(
        _database(), "DELETE FROM dead_letter_queue WHERE id = ? AND status = 'permanent_failure'");
    del.bind(1, id);
    del.exec();
    consoleLine(fmt::format("[DLQ] Entry {} dismissed by user", id));
}

json::object DeadLetterQueue::getCounts() {
    // Seeded with zeros because GROUP BY returns no row for a status that has no entries.
    json::object counts{{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}};
    SQLite::Statement select(_database(),
                             "SELECT status, COUNT(*) FROM dead_letter_queue GROUP BY status");
    while (select.executeStep()) {
        counts[select.getColumn(0).getString()] = select.getColumn(1).getInt64();
    }
    std::int64_t total = 0;
    for (const auto& [key, value] : counts) total += value.as_int64();
    // Added after the loop so that the sum does not include itself.
    counts["total"] = total;
    return counts;
}

// Newest first; the id settles the order of entries created at the same time.
std::vector<DeadLetterEntry> DeadLetterQueue::getPermanentFailures() {
    SQLite::Statement select(_database(),
                             fmt::format("SELECT {} FROM dead_letter_queue WHERE status = "
                                         "'permanent_failure' ORDER BY created_at DESC, id DESC",
                                         kColumns));
    return readAll(select);
}

}  // namespace zephra
