// The client's offline side: the last fetched drafts, jobs and statistics, and the queue of
// actions waiting for the server, in the boxes "drafts_cache", "stats_cache", "jobs_cache" and
// "pending_actions" under <directory>/zephrahold_local/.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "services/pending_action.h"

namespace zephra::services {

class Box;

// A box could not be opened, read or written; the message names the file or the step.
class LocalStoreError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cache boxes may be written and read from a worker thread (the data holders write their
// caches off the interface thread); the queue of actions belongs to the thread that owns the store.
class LocalStore {
  public:
    LocalStore();
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Opens the folder "zephrahold_local" in `directory` and its four boxes; a second call does
    // nothing. Throws LocalStoreError when a box cannot be opened (the store stays unopened).
    void init(const QString& directory);
    bool isOpen() const;
    QString folder() const { return folder_; }

    // Writes the value, then "cached_at" = now. Throw LocalStoreError when not open or failing.
    void cacheDrafts(const QJsonArray& drafts);
    void cacheStats(const QJsonObject& stats);
    void cacheJobs(const QJsonArray& jobs);

    // The decoded cache, or an empty value when absent, damaged, of another JSON type, or when
    // the store is not open.
    QJsonArray getCachedDrafts() const;
    QJsonObject getCachedStats() const;
    QJsonArray getCachedJobs() const;
    bool hasCachedDrafts() const;
    bool hasCachedStats() const;
    bool hasCachedJobs() const;

    // Stores the action under a new key "action_{microseconds since the epoch}" and returns the
    // key; a key is never reused, so two actions in the same microsecond both stay queued.
    QString enqueue(const PendingAction& action);
    // Queued actions oldest first, each with its key; entries that do not decode to an object
    // are passed over (they stay in the box and are counted). Empty when not open.
    QList<PendingAction> getPendingActions() const;
    // Stores the action's current form under its key; does nothing for an action without one.
    void updatePending(const PendingAction& action);
    void removePending(const QString& key);
    int pendingCount() const;

    void close();

  private:
    Box& _box(const std::unique_ptr<Box>& box) const;

    QString folder_;
    // Guards the three cache boxes and opening/closing.
    mutable std::mutex cacheMutex_;
    std::unique_ptr<Box> drafts_;
    std::unique_ptr<Box> stats_;
    std::unique_ptr<Box> jobs_;
    std::unique_ptr<Box> pending_;
    qint64 lastQueueMicros_ = 0;
};

}  // namespace zephra::services
