// SyncService: start and stop, the timers, the status report, the peers and watermarks files.
#include "sync/sync_service.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/errors.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/version.h"
#include "net/http_client.h"

namespace zephra {

namespace asio = boost::asio;

std::string syncStatusName(SyncStatus status) {
    switch (status) {
        case SyncStatus::idle:
            return "idle";
        case SyncStatus::syncing:
            return "syncing";
        case SyncStatus::error:
            return "error";
        case SyncStatus::offline:
            return "offline";
    }
    // Reached only by a value that has no case above.
    return "idle";
}

// Starts nothing: the timers, the dead-letter queue and the folder watch come with start(). The
// ledger is held by reference and has to outlive the service.
SyncService::SyncService(asio::any_io_executor executor, const AppConfig& config,
                         SyncFolders folders, SyncLedger& ledger, OfflineHooks offline)
    : executor_(executor),
      config_(config),
      folders_(std::move(folders)),
      ledger_(ledger),
      offline_(std::move(offline)),
      http_(std::make_unique<HttpClient>(executor, fmt::format("Zephrahold/{}", appVersion))) {
    // Made in the body because it needs http_ and the other members complete, whatever order they
    // are declared in.
    applier_ = std::make_unique<RemoteApplier>(ledger_, config_, folders_, *http_);
}

// The coroutines hold their own copy of alive_. Clearing it before the timers are cancelled lets a
// loop that resumes after the service is gone see that it must not touch a member.
SyncService::~SyncService() {
    *alive_ = false;
    if (syncTimer_) syncTimer_->cancel();
    if (retryTimer_) retryTimer_->cancel();
    if (folderTimer_) folderTimer_->cancel();
}

// Loads the files first, then builds what the loops use, then starts the loops. dlq_ comes before
// retryCycle_, which is given a reference to it, and stopping_ is cleared before the loops, which
// end as soon as they see it set.
void SyncService::start() {
    _loadPeers();
    _loadSeqWatermarks();
    dlq_ = std::make_unique<DeadLetterQueue>(folders_.data / SyncLedger::kFileName);
    // The two lambdas ask at each call, so a peer added later or a change of online_ is seen
    // without building the cycle again.
    retryCycle_ = std::make_unique<DlqRetryCycle>(
        *dlq_, *applier_, ledger_.deviceId(), *http_,
        [this](const std::string& id) { return findPeer(id); }, [this] { return online_; });

    // A missing, non-integer, zero or negative setting gives 60 seconds: 15 stays 15, while 0 and
    // the string "15" both become 60.
    std::int64_t interval = 60;
    if (const json::value* v = config_.topLevel("sync_interval"); v && v->is_int64()) {
        interval = v->get_int64() > 0 ? v->get_int64() : 60;
    }
    stopping_ = false;
    syncTimer_ = std::make_unique<asio::steady_timer>(executor_);
    retryTimer_ = std::make_unique<asio::steady_timer>(executor_);
    // The loop waits before it works, so the first sync cycle runs one full interval after the
    // start.
    asio::co_spawn(executor_, _timerLoop(alive_, *syncTimer_, std::chrono::seconds(interval), true),
                   asio::detached);
    asio::co_spawn(executor_, _timerLoop(alive_, *retryTimer_, kRetryPeriod, false),
                   asio::detached);
    folderEdits_ = std::make_unique<FolderEdits>(ledger_, folders_, offline_.queuedDraftText);
    folderEdits_->start(std::chrono::steady_clock::now(), recordsLocalEdits());
    folderTimer_ = std::make_unique<asio::steady_timer>(executor_);
    // Started last because the loop uses both folderTimer_ and folderEdits_ without testing them.
    asio::co_spawn(executor_, _folderLoop(alive_), asio::detached);
    _setStatus(SyncStatus::idle, "Sync engine started");

    std::string extra;
    if (const std::int64_t queued = _queuedCaptures(); queued > 0) {
        extra += fmt::format(", {} queued capture(s)", queued);
    }
    if (const std::int64_t total = dlq_->getCounts().at("total").as_int64(); total >= 1) {
        extra += fmt::format(", {} DLQ entry(ies)", total);
    }
    if (const std::int64_t drafts = _unflushedDrafts(); drafts > 0) {
        extra += fmt::format(", {} offline draft(s)", drafts);
    }
    // With the default interval, two peers and three offline drafts the line ends in "(interval:
    // 60s, 2 peer(s), 3 offline draft(s))"; counts of zero are left out of extra.
    consoleLine(fmt::format("[OK] Sync engine started (interval: {}s, {} peer(s){})", interval,
                            peers_.size(), extra));
}

// Has to be awaited to its end before the ledger is closed. The wait for running cycles is bounded
// at 200 rounds of 10 ms, about 2 seconds, after which the stop goes on regardless.
asio::awaitable<void> SyncService::stop() {
    // Set before the cancels: a timer that has already expired reports no error when cancelled,
    // and then only this flag ends its loop.
    stopping_ = true;
    if (syncTimer_) syncTimer_->cancel();
    if (retryTimer_) retryTimer_->cancel();
    if (folderTimer_) folderTimer_->cancel();
    http_->close();
    // A cycle caught in a call ends with that call's failure; give it the moment it needs so
    // nothing touches the ledger after the server closes it.
    asio::steady_timer wait(executor_);
    for (int i = 0; i < 200 && (cycleRunning_ || retryRunning_); ++i) {
        wait.expires_after(std::chrono::milliseconds(10));
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Saved after the wait, so a change that a finishing cycle made to the watermarks is included.
    _saveSeqWatermarks();
    _setStatus(SyncStatus::offline, "Sync engine stopped");
    consoleLine("[--] Sync engine stopped");
}

// alive is taken by value so that the coroutine's frame keeps the flag itself; timer is a
// reference to a member and may be used only while the flag is true.
asio::awaitable<void> SyncService::_timerLoop(std::shared_ptr<bool> alive,
                                              asio::steady_timer& timer,
                                              std::chrono::seconds period, bool syncCycle) {
    while (*alive && !stopping_) {
        timer.expires_after(period);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // The order matters: *alive is tested first, because stopping_ is a member and cannot be
        // read once the service is gone.
        if (!*alive || ec || stopping_) co_return;
        // The tick returns to its timer at once; the work runs beside it.
        asio::co_spawn(executor_, syncCycle ? _runCycle(alive) : _runRetries(alive),
                       asio::detached);
    }
}

// Unlike _timerLoop, this does its work inside the loop, so ticks cannot overlap and the next wait
// counts from the end of the last tick. A tick that throws is logged and the loop goes on.
asio::awaitable<void> SyncService::_folderLoop(std::shared_ptr<bool> alive) {
    while (*alive && !stopping_) {
        folderTimer_->expires_after(kFolderPeriod);
        auto [ec] = co_await folderTimer_->async_wait(asio::as_tuple(asio::use_awaitable));
        if (!*alive || ec || stopping_) co_return;
        try {
            // Read at every tick: switching the setting on never records what changed before.
            folderEdits_->tick(std::chrono::steady_clock::now(), recordsLocalEdits());
        } catch (const std::exception& e) {
            consoleLine(fmt::format("[--] Folder edits not recorded: {}", failureText(e)));
        }
    }
}

asio::awaitable<void> SyncService::_runCycle(std::shared_ptr<bool> alive) {
    // Overlapping cycles would pull and apply the same entries twice.
    if (cycleRunning_) co_return;
    // No co_await stands between the test and this line, so a second cycle on the same thread
    // cannot slip in.
    cycleRunning_ = true;
    try {
        co_await syncAll();
    } catch (const std::exception& e) {
        if (*alive) consoleLine(fmt::format("[--] Sync cycle failed: {}", failureText(e)));
    }
    // Reached after a failure too. If the flag stayed set, every later cycle would be skipped and
    // stop() would wait its full time.
    if (*alive) cycleRunning_ = false;
}

// Has its own flag, so retries may run beside a sync cycle but not beside each other. A tick that
// finds a run in progress is dropped, not queued.
asio::awaitable<void> SyncService::_runRetries(std::shared_ptr<bool> alive) {
    if (retryRunning_) co_return;
    retryRunning_ = true;
    try {
        co_await retryCycle_->_processDlqRetries();
    } catch (const std::exception& e) {
        if (*alive) consoleLine(fmt::format("[--] DLQ retry cycle failed: {}", failureText(e)));
    }
    if (*alive) retryRunning_ = false;
}

void SyncService::_setStatus(SyncStatus status, std::string message) {
    status_ = status;
    message_ = std::move(message);
}

std::int64_t SyncService::_unflushedDrafts() {
    return ledger_.unflushedDraftCount();
}

// A hook that was not supplied counts as nothing queued, because calling an empty function would
// throw.
std::int64_t SyncService::_queuedCaptures() {
    return offline_.queuedCaptures ? offline_.queuedCaptures() : 0;
}

int SyncService::_flushCaptures() {
    return offline_.flushCaptures ? offline_.flushCaptures() : 0;
}

int SyncService::_flushDrafts() {
    return offline_.flushDrafts ? offline_.flushDrafts() : 0;
}

// Can be called before start(): without dlq_ the queue's counts are an empty object.
// pending_changes is the number of all rows in the change log, whether or not a peer has them.
json::object SyncService::getStatusResponse() {
    json::array peers;
    for (const SyncPeer& peer : peers_) peers.push_back(peer.toJson(false));
    json::array conflicts;
    for (auto& row : conflictRows()) conflicts.push_back(std::move(row));
    json::object report{
        {"status", syncStatusName(status_)},
        {"message", message_},
        {"device_id", ledger_.deviceId()},
        {"device_name", ledger_.deviceName()},
        {"max_seq", ledger_.maxSeq()},
        {"peers", std::move(peers)},
        {"pending_changes", ledger_.changeCount()},
        {"offline_queue", _queuedCaptures()},
        {"offline_drafts", _unflushedDrafts()},
        {"dead_letter_queue", dlq_ ? dlq_->getCounts() : json::object{}},
        {"unresolved_conflicts", static_cast<std::int64_t>(conflicts.size())},
        {"conflicts", std::move(conflicts)},
        {"is_online", online_},
    };
    // Deletions the mass-deletion guard held back, waiting for a person's decision.
    report["held_deletions"] = ledger_.unresolvedHeldDeletions();
    return report;
}

// Needs start() to have run, since that is what creates dlq_.
json::object SyncService::getDlqStatus() {
    json::array failures;
    for (const DeadLetterEntry& e : dlq_->getPermanentFailures()) failures.push_back(e.toJson());
    return {{"counts", dlq_->getCounts()}, {"permanent_failures", std::move(failures)}};
}

std::vector<SyncPeer> SyncService::peers() const {
    return peers_;
}

// Returns a copy, so a caller can keep it across a co_await while _putPeer replaces or moves the
// entries of peers_.
std::optional<SyncPeer> SyncService::findPeer(const std::string& deviceId) const {
    for (const SyncPeer& peer : peers_) {
        if (peer.deviceId == deviceId) return peer;
    }
    return std::nullopt;
}

// Keeps device ids unique in peers_: a known id is replaced whole, token and last sync included,
// and keeps its place. Only memory changes; _savePeers writes the file.
void SyncService::_putPeer(SyncPeer peer) {
    for (SyncPeer& existing : peers_) {
        if (existing.deviceId == peer.deviceId) {
            existing = std::move(peer);
            return;
        }
    }
    peers_.push_back(std::move(peer));
}

// No file means no peers yet. Entries are added one by one, so a bad one ends the loading but
// keeps those before it: if the third of four lacks its host, the first two stay. For a repeated
// id the last entry wins.
void SyncService::_loadPeers() {
    const fs::path file = folders_.data / kPeersFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    try {
        json::value parsed = parseJson(readFile(file));
        if (!parsed.is_array()) throw std::invalid_argument("The peers file is not a list");
        for (const json::value& item : parsed.get_array()) {
            if (!item.is_object()) throw std::invalid_argument("A peer is not an object");
            _putPeer(SyncPeer::fromJson(item.get_object()));
        }
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to load peers: {}", failureText(e)));
    }
}

// Rewrites the whole list. A failure is only logged, and the peers in memory stay in use.
void SyncService::_savePeers() {
    try {
        json::array all;
        for (const SyncPeer& peer : peers_) all.push_back(peer.toJson(true));
        // The file holds the tokens used towards the peers.
        writeJsonFile(folders_.data / kPeersFile, all, 0600);
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to save peers: {}", failureText(e)));
    }
}

// As with the peers, a bad value stops the loading and keeps what was read: {"a": 12, "b": "x"}
// leaves a at 12 and logs the failure.
void SyncService::_loadSeqWatermarks() {
    const fs::path file = folders_.data / kWatermarksFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    try {
        json::value parsed = parseJson(readFile(file));
        if (!parsed.is_object()) throw std::invalid_argument("The watermarks file is no object");
        for (const auto& [key, value] : parsed.get_object()) {
            if (!value.is_int64()) throw std::invalid_argument("A watermark is no integer");
            watermarks_[std::string(key)] = value.get_int64();
        }
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to load seq watermarks: {}", failureText(e)));
    }
}

// Does not pass a std::exception on, so a failed write cannot keep stop() from finishing.
void SyncService::_saveSeqWatermarks() {
    try {
        json::object all;
        for (const auto& [id, seq] : watermarks_) all[id] = seq;
        writeJsonFile(folders_.data / kWatermarksFile, all);
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to save seq watermarks: {}", failureText(e)));
    }
}

}  // namespace zephra
