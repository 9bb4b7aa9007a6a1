/*
 * Runs each sync cycle as a chain of callbacks: a connection test, then the queued actions one by
 * one, then the three caches, then the final state. Timer ticks, the first cycle after start() and
 * syncNow() all enter through _runSync, where state_ also serves as the lock: it stays at syncing
 * until the chain ends in _endOffline or in synced. An action that fails stays queued and the
 * chain goes on, while a storage error during the replay ends it.
 */
#include "services/sync_engine.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include "services/action_replay.h"
#include "services/api_client.h"
#include "services/local_store.h"

Q_LOGGING_CATEGORY(zephraSync, "zephrahold.sync")

namespace zephra::services {

QString syncStateText(SyncState state) {
    switch (state) {
        case SyncState::idle:
            return QStringLiteral("idle");
        case SyncState::syncing:
            return QStringLiteral("syncing");
        case SyncState::synced:
            return QStringLiteral("synced");
        case SyncState::offline:
            return QStringLiteral("offline");
        case SyncState::disconnected:
            return QStringLiteral("disconnected");
    }
    // Reached only for a value outside the enumerators; the result is a null QString.
    return {};
}

SyncEngine::SyncEngine(ApiClient* api, LocalStore* store, QObject* parent)
    : QObject(parent), api_(api), store_(store), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, &SyncEngine::_runSync);
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::start() {
    stop();
    // The first cycle runs from the event loop, so start() returns before it begins.
    QTimer::singleShot(0, this, &SyncEngine::_runSync);
    timer_->start(interval_);
}

void SyncEngine::stop() {
    // Only later ticks are cancelled; a cycle waiting for the server runs on to its end.
    timer_->stop();
}

void SyncEngine::dispose() {
    stop();
    // From here both signals are muted, though a running cycle still updates state_ and the store.
    disposed_ = true;
}

void SyncEngine::syncNow() {
    _runSync();
}

bool SyncEngine::running() const {
    return timer_->isActive();
}

void SyncEngine::setInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    // Restarting makes the new interval count from now; while stopped, it is only kept for the
    // next start().
    if (timer_->isActive()) timer_->start(interval_);
}

void SyncEngine::_runSync() {
    // A cycle still running (a slow server) makes this tick a no-op.
    if (state_ == SyncState::syncing) return;
    _setState(SyncState::syncing);
    api_->testConnection(this, [this](const ApiResult<QJsonObject>& ping) {
        if (!ping.ok()) {
            _endOffline();
            return;
        }
        // An error here means the queue could not be read or updated. Actions that merely failed
        // are not reported this way, so such a cycle still goes on to synced.
        _flushQueue([this](std::optional<QString> storeError) {
            if (storeError) {
                qCWarning(zephraSync).noquote() << "[--] Sync queue:" << *storeError;
                _endOffline();
                return;
            }
            _refreshCaches([this] { _setState(SyncState::synced); });
        });
    });
}

void SyncEngine::_endOffline() {
    bool cached = false;
    try {
        // A store that throws here counts as having no cached drafts, which gives disconnected.
        cached = store_->hasCachedDrafts();
    } catch (const std::exception&) {
    }
    _setState(cached ? SyncState::offline : SyncState::disconnected);
}

void SyncEngine::_flushQueue(Done done) {
    // Cleared only after the connection test has passed, so an offline cycle leaves the failures
    // of the earlier replay readable.
    failures_.clear();
    sent_ = 0;
    QList<PendingAction> actions;
    try {
        actions = store_->getPendingActions();
    } catch (const std::exception& e) {
        done(QString::fromUtf8(e.what()));
        return;
    }
    _replayNext(std::move(actions), 0, std::move(done));
}

// Handles the action at index and continues with index + 1 only when its result is stored, which
// keeps the replay in queue order.
void SyncEngine::_replayNext(QList<PendingAction> actions, int index, Done done) {
    if (index >= actions.size()) {
        if (!failures_.isEmpty()) {
            qCWarning(zephraSync).noquote()
                << QStringLiteral(
                       "[--] Sync queue flush: %1 action(s) failed, will retry on next cycle")
                       .arg(failures_.size());
        }
        if (sent_ > 0 && !disposed_) emit replayed(sent_);
        done(std::nullopt);
        return;
    }
    // Copied before the list is moved into the lambda below; actions must not be read after that.
    PendingAction action = actions.at(index);
    auto next = [this, actions = std::move(actions), index, done]() mutable {
        _replayNext(std::move(actions), index + 1, std::move(done));
    };
    try {
        // With the limit of 5, a fifth failure stores failCount 5; the next replay finds 5 >= 5
        // and removes the entry without a sixth attempt.
        if (action.failCount >= retryLimit) {
            qCWarning(zephraSync).noquote()
                << QStringLiteral(
                       "[!!] Dead-lettered action removed: %1 (failed %2x, last error: %3)")
                       .arg(action.type)
                       .arg(action.failCount)
                       .arg(action.lastError.value_or(QStringLiteral("null")));
            store_->removePending(*action.key);
            next();
            return;
        }
    } catch (const std::exception& e) {
        done(QString::fromUtf8(e.what()));
        return;
    }
    _perform(action, [this, action, next, done](std::optional<QString> error,
                                                std::optional<QJsonObject> payload) mutable {
        try {
            if (!error) {
                store_->removePending(*action.key);
                ++sent_;
            } else {
                // Part of the action was done (a draft was made): the retry does only the rest.
                if (payload) action.payload = *payload;
                action.failCount += 1;
                action.lastError = *error;
                store_->updatePending(action);
                const QString failure = QStringLiteral("%1 (attempt %2/%3): %4")
                                            .arg(action.type)
                                            .arg(action.failCount)
                                            .arg(retryLimit)
                                            .arg(*error);
                failures_ << failure;
                qCWarning(zephraSync).noquote()
                    << QStringLiteral("[--] Sync queue: %1 failed (attempt %2/%3): %4")
                           .arg(action.type)
                           .arg(action.failCount)
                           .arg(retryLimit)
                           .arg(*error);
            }
        } catch (const std::exception& e) {
            // A storage error ends the whole replay; the actions after this one stay queued for a
            // later cycle.
            done(QString::fromUtf8(e.what()));
            return;
        }
        // Called outside the try, so an exception from a later action is not taken for a storage
        // error of this one.
        next();
    });
}

void SyncEngine::_perform(const PendingAction& action, Performed done) {
    // An action this client does not know is dropped without a call.
    performAction(*api_, action, this, [done](const ActionOutcome& outcome) {
        done(outcome.ok() ? std::nullopt : std::optional<QString>(outcome.error->text()),
             outcome.resumePayload);
    });
}

void SyncEngine::_refreshCaches(std::function<void()> done) {
    // Three independent steps; a failure leaves that cache as it was.
    api_->getDrafts(this, [this, done](const ApiResult<QJsonArray>& drafts) {
        // Each step catches its own storage errors: an exception escaping here would skip done()
        // and leave state_ at syncing, and every later cycle would return at once.
        try {
            if (drafts.ok()) store_->cacheDrafts(drafts.value);
        } catch (const std::exception&) {
        }
        api_->getStats(this, [this, done](const ApiResult<QJsonObject>& stats) {
            try {
                if (stats.ok()) store_->cacheStats(stats.value);
            } catch (const std::exception&) {
            }
            api_->getJobs(this, [this, done](const ApiResult<QJsonArray>& jobs) {
                try {
                    if (jobs.ok()) store_->cacheJobs(jobs.value);
                } catch (const std::exception&) {
                }
                done();
            });
        });
    });
}

void SyncEngine::_setState(SyncState state) {
    // Set before the signal, so a slot that calls syncNow() on syncing finds the lock already
    // taken.
    state_ = state;
    if (!disposed_) emit stateChanged(state);
}

}  // namespace zephra::services
