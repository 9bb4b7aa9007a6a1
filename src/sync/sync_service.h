// SyncService: keeps this server's drafts and media in step with its sync peers. Owns the peers
// and watermarks files, the periodic sync cycle (ledger exchange in "hybrid" mode, changes
// exchange otherwise), the dead-letter retry cycle, the receiving side of peer messages and
// pushes, the status report and the online flag. Everything runs on the server loop; outgoing
// calls go through the HTTP client and never block it. A cycle never starts while the previous
// one still runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "sync/dead_letter_queue.h"
#include "sync/dlq_retry_cycle.h"
#include "sync/folder_edits.h"
#include "sync/remote_applier.h"
#include "sync/sync_ledger.h"
#include "sync/sync_peer.h"

namespace zephra {

class HttpClient;

enum class SyncStatus { idle, syncing, error, offline };
std::string syncStatusName(SyncStatus status);

// The offline stores the cycle flushes and the status report counts. Each hook may be empty:
// nothing to flush, a count of 0 (offline drafts then count the ledger's unflushed rows).
struct OfflineHooks {
    std::function<int()> flushCaptures;  // before any peer is contacted
    std::function<int()> flushDrafts;    // once a peer answered the status request
    std::function<std::int64_t()> queuedCaptures;
    // True when a queued capture wrote this text to the draft (not a folder edit then).
    std::function<bool(const std::string& entityId, const std::string& text)> queuedDraftText;
};

class SyncService {
  public:
    static constexpr std::string_view kPeersFile = "zephrahold_peers.json";
    static constexpr std::string_view kWatermarksFile = "zephrahold_seq_watermarks.json";
    static constexpr std::chrono::seconds kRetryPeriod{30};
    // How often the drafts folder's changes are collected for sync.record_local_edits.
    static constexpr std::chrono::milliseconds kFolderPeriod{250};

    SyncService(boost::asio::any_io_executor executor, const AppConfig& config, SyncFolders folders,
                SyncLedger& ledger, OfflineHooks offline = {});
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Loads the files, opens the dead-letter queue, arms both timers, logs the started line.
    void start();
    // Cancels the timers, aborts calls in flight, waits for a running cycle to end, saves the
    // watermarks and logs the stopped line.
    boost::asio::awaitable<void> stop();

    boost::asio::awaitable<void> syncAll();
    boost::asio::awaitable<void> hybridSyncWithPeer(const std::string& deviceId);
    boost::asio::awaitable<void> syncWithPeer(const std::string& deviceId);

    // Servers of this kind on the local network: [{"name", "host", "port", "info"}], empty when
    // the platform's service discovery is missing or fails.
    boost::asio::awaitable<json::array> discoverPeers();

    boost::asio::awaitable<json::object> handleIncomingSync(const json::object& message);
    json::object getStatusResponse();
    std::string conflictMode() const { return applier_->conflictMode(); }

    // The receiving side of a push: {"applied", "total"}. Entries never come back to their
    // origin, an entry identical to a recorded one is not recorded twice, and a push that would
    // trash too many drafts at once holds those deletions as conflicts.
    boost::asio::awaitable<json::object> receivePush(const std::string& senderDeviceId,
                                                     const json::array& entries);

    void resolveConflict(std::int64_t conflictId, const std::string& resolution,
                         const std::optional<std::string>& mergedContent);
    std::vector<SyncLedger::Row> getUnresolvedConflicts() {
        return ledger_.getUnresolvedConflicts();
    }
    // The unresolved conflicts as they are shown: each row with "local_text" and "remote_text",
    // the device (id and name) and time of the text that resolution "local" keeps (the draft's)
    // and of the one "remote" brings (the copy's).
    std::vector<SyncLedger::Row> conflictRows();
    json::object getDlqStatus();
    DeadLetterQueue& deadLetterQueue() { return *dlq_; }

    // Records one ledger entry for a draft changed through this server's own routes or
    // pipeline (sync.record_local_edits). Drafts changed by other programs in the folder are
    // recorded by the folder watch (FolderEdits) in the same form. action is "create", "update",
    // "delete" or "archive"; draftFile is the draft's path in DRAFTS (before a move).
    void recordLocalEdit(const std::string& action, const fs::path& draftFile);
    bool recordsLocalEdits() const;

    bool isOnline() const { return online_; }
    SyncStatus status() const { return status_; }
    const std::string& statusMessage() const { return message_; }
    std::vector<SyncPeer> peers() const;
    std::optional<SyncPeer> findPeer(const std::string& deviceId) const;

    SyncLedger& ledger() { return ledger_; }
    RemoteApplier& applier() { return *applier_; }
    const SyncFolders& folders() const { return folders_; }

  private:
    void _setStatus(SyncStatus status, std::string message);
    void _loadPeers();
    void _savePeers();
    void _loadSeqWatermarks();
    void _saveSeqWatermarks();
    void _putPeer(SyncPeer peer);
    std::int64_t _unflushedDrafts();
    std::int64_t _queuedCaptures();
    int _flushCaptures();
    int _flushDrafts();

    // The ledger exchange's steps.
    // One page each way; true when the peer or this ledger holds more for the same cycle.
    boost::asio::awaitable<bool> _pullFrom(const SyncPeer& peer);
    boost::asio::awaitable<bool> _pushTo(const SyncPeer& peer);
    // The page loop of a pulled page and a received push: the mass-deletion guard, entries a
    // later one replaces, own and already held entries passed over, then each entry applied
    // (pulled: with the timestamp rules; pushed: as the sender's) and, when it fails, refused
    // alone: a pulled entry goes to the dead-letter queue, a pushed one is counted and logged.
    enum class Received { pulled, pushed };
    boost::asio::awaitable<ApplyTally> _applyBatch(const json::array& entries, const SyncPeer& from,
                                                   Received how);
    void _refuse(const json::value& entry, const SyncPeer& from, Received how,
                 const std::string& error);
    // True when the ledger already holds an entry with the same entity, action, checksum and
    // origin (so receiving it again changes nothing).
    bool _alreadyRecorded(const json::object& entry, const std::string& origin);
    // For each entry of a received batch: true when a later entry of the same batch is about the
    // same draft, so applying it would only be undone (the sender's final state is the last one).
    static std::vector<bool> _supersededInBatch(const json::array& entries);
    // True when applying the entry would move an existing draft to the trash.
    bool _wouldTrash(const json::object& entry) const;
    // True when that many deletions in one batch exceed sync.max_delete_ratio of the drafts
    // present (guarded only from 10 drafts on).
    bool _tooManyDeletions(std::size_t deletions) const;
    // Keeps the deletion as an unresolved conflict instead of applying it.
    void _holdDeletion(const json::object& entry, const std::string& origin);

    boost::asio::awaitable<void> _timerLoop(std::shared_ptr<bool> alive,
                                            boost::asio::steady_timer& timer,
                                            std::chrono::seconds period, bool syncCycle);
    // One timer tick's work, skipped while the previous one of its kind still runs.
    boost::asio::awaitable<void> _runCycle(std::shared_ptr<bool> alive);
    boost::asio::awaitable<void> _runRetries(std::shared_ptr<bool> alive);
    // Drafts changed in the folder by other programs, collected every kFolderPeriod.
    boost::asio::awaitable<void> _folderLoop(std::shared_ptr<bool> alive);

    boost::asio::any_io_executor executor_;
    const AppConfig& config_;
    SyncFolders folders_;
    SyncLedger& ledger_;
    OfflineHooks offline_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<RemoteApplier> applier_;
    std::unique_ptr<DeadLetterQueue> dlq_;
    std::unique_ptr<DlqRetryCycle> retryCycle_;
    std::unique_ptr<FolderEdits> folderEdits_;

    SyncStatus status_ = SyncStatus::idle;
    std::string message_ = "Idle";
    std::vector<SyncPeer> peers_;  // in insertion order
    std::map<std::string, std::int64_t> watermarks_;
    bool online_ = false;
    bool cycleRunning_ = false;
    bool retryRunning_ = false;
    bool stopping_ = false;
    std::unique_ptr<boost::asio::steady_timer> syncTimer_;
    std::unique_ptr<boost::asio::steady_timer> retryTimer_;
    std::unique_ptr<boost::asio::steady_timer> folderTimer_;
    // False once the service is gone; timer loops and cycles check it after every wait.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zephra
