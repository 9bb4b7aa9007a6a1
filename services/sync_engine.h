// Brings the client and its server together every 30 s: tests the connection, replays the offline
// queue in order, refreshes the caches and publishes the outcome as a SyncState.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "services/pending_action.h"

class QTimer;

namespace zephra::services {

class ApiClient;
class LocalStore;

enum class SyncState { idle, syncing, synced, offline, disconnected };
QString syncStateText(SyncState state);

class SyncEngine : public QObject {
    Q_OBJECT

  public:
    // An action is attempted at most this many times.
    static constexpr int retryLimit = 5;

    SyncEngine(ApiClient* api, LocalStore* store, QObject* parent = nullptr);
    ~SyncEngine() override;

    // Cancels a running timer, starts a cycle at once, then one every interval (30 s).
    void start();
    void stop();
    // stop, then closes the state channel: nothing is published afterwards.
    void dispose();
    // One cycle now (skipped while one is running), e.g. for a "sync now" button.
    void syncNow();

    SyncState state() const { return state_; }
    bool running() const;
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return interval_; }
    // "{type} (attempt {n}/5): {error}" of every action that failed in the last replay.
    QStringList lastFailures() const { return failures_; }

  signals:
    // The state channel: every state the engine sets.
    void stateChanged(zephra::services::SyncState state);
    // A replay ended having sent `sent` actions to the server (their queue entries are gone).
    void replayed(int sent);

  private:
    using Done = std::function<void(std::optional<QString> error)>;
    // An action's outcome, and the payload to keep for its retry when part of it was done.
    using Performed =
        std::function<void(std::optional<QString> error, std::optional<QJsonObject> payload)>;

    void _runSync();
    void _flushQueue(Done done);
    void _replayNext(QList<PendingAction> actions, int index, Done done);
    void _perform(const PendingAction& action, Performed done);
    void _refreshCaches(std::function<void()> done);
    void _endOffline();
    void _setState(SyncState state);

    ApiClient* api_;
    LocalStore* store_;
    QTimer* timer_;
    SyncState state_ = SyncState::idle;
    std::chrono::milliseconds interval_{30000};
    QStringList failures_;
    int sent_ = 0;  // actions the running replay has sent
    bool disposed_ = false;
};

}  // namespace zephra::services
