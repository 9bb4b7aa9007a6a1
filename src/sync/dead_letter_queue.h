// DeadLetterQueue: sync operations that failed (a pulled entry that could not be applied, a push
// a peer did not take), kept with their payload in sync_ledger.db on a connection of their own and
// retried on a doubling back-off until they succeed or become permanent failures.
#pragma once

#include <SQLiteCpp/Database.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/time_format.h"

namespace zephra {

namespace json = boost::json;

// One row read back.
struct DeadLetterEntry {
    std::int64_t id = 0;
    std::string deviceId;
    std::string entityType;
    std::string entityId;
    std::string action;
    std::string metadata = "{}";  // the payload as JSON text
    std::string error;
    std::int64_t retryCount = 0;
    std::string nextRetryAt;
    std::string createdAt;
    std::string status;

    json::object toJson() const;
};

class DeadLetterQueue {
  public:
    using NowFunction = std::function<Clock::time_point()>;

    // The eighth attempt declares an entry a permanent failure.
    static constexpr std::int64_t kMaxAttempts = 8;
    static constexpr std::chrono::seconds kFirstDelay{30};
    static constexpr std::chrono::seconds kMaxDelay{3600};
    static constexpr std::chrono::seconds kUserRetryDelay{5};

    // Opens its own connection to the file (WAL) and creates the table and indexes when missing.
    explicit DeadLetterQueue(const std::filesystem::path& dbPath, NowFunction now = {});
    ~DeadLetterQueue();
    DeadLetterQueue(const DeadLetterQueue&) = delete;
    DeadLetterQueue& operator=(const DeadLetterQueue&) = delete;

    void close();

    // The wait before the n-th scheduled attempt: min(30 × 2^n, 3600) seconds.
    static std::chrono::seconds backoffFor(std::int64_t attempt);

    std::int64_t enqueue(const std::string& action, const std::string& deviceId,
                         const std::string& entityId, const std::string& entityType,
                         const std::string& error, const json::value& payload);
    // Pending or retrying entries whose next attempt is due, earliest first.
    std::vector<DeadLetterEntry> getRetryable();
    // Counts an attempt and schedules the next one, or declares a permanent failure at the eighth.
    void markRetrying(std::int64_t id);
    void setError(std::int64_t id, const std::string& error);
    // Removes an entry whose attempt succeeded.
    void remove(std::int64_t id);
    // User actions; both act on permanent failures only.
    void retry(std::int64_t id);
    void dismiss(std::int64_t id);
    // {"pending", "retrying", "permanent_failure", "total"}.
    json::object getCounts();
    std::vector<DeadLetterEntry> getPermanentFailures();

  private:
    SQLite::Database& _database();
    std::string _isoAfter(std::chrono::seconds delay) const;

    NowFunction now_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace zephra
