// SyncLedger: the server's sync database, sync_ledger.db in the data directory. Holds this
// installation's identity, the change log, the sequence-numbered ledger, the PIN-paired devices,
// conflict records and offline draft edits. One connection, used from the server loop; every
// SQLite error reaches the caller unchanged. Statements are prepared once and reused.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/time_format.h"
#include "sync/paired_device.h"

namespace zephra {

namespace json = boost::json;

// The origins of a conflict's two texts: the one left in the draft and the one in the copy.
struct ConflictSides {
    std::string draftDevice;
    std::string draftTimestamp;
    std::string copyDevice;
    std::string copyTimestamp;
};

// Everything recordConflict stores about one conflicting pair of edits.
struct ConflictInput {
    std::string conflictFile;
    std::string entityId;
    std::string entityType;
    std::optional<std::string> localChecksum;
    std::string localDevice;
    std::optional<std::int64_t> localSeq;
    std::string localTimestamp;
    std::optional<std::string> remoteChecksum;
    std::string remoteDevice;
    std::optional<std::int64_t> remoteSeq;
    std::string remoteTimestamp;
    std::optional<ConflictSides> sides;
};

class SyncLedger {
  public:
    using NowFunction = std::function<Clock::time_point()>;
    using Row = json::object;

    static constexpr std::string_view kFileName = "sync_ledger.db";
    // getUnsyncedFor returns at most this many entries.
    static constexpr std::size_t kUnsyncedBatch = 500;

    // Opens (or creates) the file, switches on WAL and foreign keys, creates every table and index
    // that is missing and establishes the device identity. hostName stands in for the machine's
    // host name when a new identity is made (tests); empty means ask the system.
    explicit SyncLedger(const std::filesystem::path& dbPath, NowFunction now = {},
                        std::string hostName = {});
    ~SyncLedger();
    SyncLedger(const SyncLedger&) = delete;
    SyncLedger& operator=(const SyncLedger&) = delete;

    void close();
    bool isOpen() const { return db_ != nullptr; }

    const std::string& deviceId() const { return deviceId_; }
    const std::string& deviceName() const { return deviceName_; }

    // The current UTC time in the ledger's form (milliseconds, microseconds when not zero).
    std::string _nowIso() const;
    // "{host name without .local}-{platform}": studio.local gives studio-linux on Linux.
    static std::string _buildDeviceName(std::string hostName);

    // Groups the statements of its life into one transaction; rolled back unless committed.
    SQLite::Transaction transaction();
    // false: commits are not flushed to disk one by one (the caller flushes the file system
    // once for a batch); true, the default: every commit is flushed.
    void setCommitFlushes(bool each);

    // The sequence-numbered ledger. An entry made here is stamped now; an entry received from a
    // peer keeps the time of the edit at its origin (originTimestamp), so every server compares
    // the same times whichever way the entry travelled.
    std::int64_t recordSyncEntry(const std::string& action, const std::string& entityId,
                                 const std::string& entityType, const json::object& metadata,
                                 const std::optional<std::string>& checksum = std::nullopt,
                                 std::optional<std::int64_t> sizeBytes = std::nullopt,
                                 const std::optional<std::string>& originDeviceId = std::nullopt,
                                 const std::optional<std::string>& originTimestamp = std::nullopt);
    // An entry this server records for a draft (an edit or a removal, not a conflict copy) says
    // what it was made having seen: metadata "ancestry" = the hash of the text of the draft's
    // latest entry, then that entry's ancestry (entry::ancestry). Entries from peers keep theirs.
    json::object _withAncestry(const std::string& action, const std::string& entityId,
                               const std::string& entityType, const json::object& metadata);
    std::vector<Row> getLedgerAfter(std::int64_t afterSeq, std::int64_t limit);
    std::int64_t maxSeq();
    // The first kUnsyncedBatch entries, lowest seq first, whose synced_to does not name the peer.
    std::vector<Row> getUnsyncedFor(const std::string& peerDeviceId);
    // Sets synced_to[peer] to one time taken at the start for every seq given; missing seqs are
    // passed over.
    void markLedgerBatchSyncedTo(const std::vector<std::int64_t>& seqs,
                                 const std::string& peerDeviceId);
    // The acknowledgement of a peer that holds every entry up to seq: marks those whose
    // synced_to does not name it yet (the others keep the time they were first marked).
    void markSyncedThrough(std::int64_t seq, const std::string& peerDeviceId);
    std::optional<Row> getLatestLedgerEntry(const std::string& entityType,
                                            const std::string& entityId);
    // The draft's last "create" or "update" entry recorded before seq: the edit a removal
    // recorded at seq took away.
    std::optional<Row> latestEditBefore(const std::string& entityType, const std::string& entityId,
                                        std::int64_t seq);
    std::optional<Row> getLedgerEntry(std::int64_t seq);
    // Origin device → greatest timestamp of its entries for the entity.
    std::map<std::string, std::string> latestTimesByDevice(const std::string& entityType,
                                                           const std::string& entityId);
    // The draft text carried by the newest ledger entry or change row for the entity whose
    // metadata holds a content text: what this installation last recorded or applied. Nothing
    // when no row carries one.
    std::optional<std::string> lastRecordedContent(const std::string& entityType,
                                                   const std::string& entityId);

    // Names one recorded row: "L{seq}" for a ledger entry, "C{id}" for a change row.
    static std::string ledgerMarker(std::int64_t seq) { return "L" + std::to_string(seq); }
    static std::string changeMarker(std::int64_t id) { return "C" + std::to_string(id); }
    // True when the row named by marker exists and is about entityId.
    bool holdsRecord(std::string_view marker, const std::string& entityId);

    // The change log.
    std::vector<Row> getChangesSince(const std::optional<std::string>& since,
                                     const std::optional<std::string>& forDeviceId = std::nullopt);
    // Inserts a row recorded by this device now (data_hash NULL); returns its id.
    std::int64_t recordChange(const std::string& action, const std::string& entityType,
                              const std::string& entityId, const json::object& metadata);
    // "{entity type}::{entity id}" → greatest timestamp recorded in the change log.
    std::map<std::string, std::string> latestChangeTimestamps();

    // PIN-paired devices.
    void addPeer(const std::string& deviceId, const std::string& deviceName,
                 const std::string& host, std::int64_t port, const std::string& authToken);
    void removePeer(const std::string& deviceId);
    // Devices not removed, ordered by name; their tokens stay here (isPairedPeerToken).
    std::vector<PairedDevice> getPeers();
    void updatePeerLastSync(const std::string& deviceId);
    // True when the token is the auth token of a device whose status is "paired"; compared in
    // constant time against every such device.
    bool isPairedPeerToken(std::string_view token);

    // Conflicts.
    std::int64_t recordConflict(const ConflictInput& conflict);
    // Each row with draft_device, draft_timestamp, copy_device and copy_timestamp added (null
    // when the conflict was recorded without them).
    std::vector<Row> getUnresolvedConflicts();
    void resolveConflict(std::int64_t conflictId, const std::string& resolution);

    // Offline draft edits.
    std::int64_t saveOfflineDraft(const std::string& action,
                                  const std::optional<std::string>& content,
                                  const std::string& entityId,
                                  const std::optional<json::object>& metadata);
    std::vector<Row> getUnflushedOfflineDrafts();
    std::int64_t unflushedDraftCount();
    void markOfflineDraftFlushed(std::int64_t id);

    // Receiving the same entry twice (sync_ledger_guards.cpp).
    // True when an entry with this entity, action, checksum, origin, time and content text is
    // recorded (a missing checksum or text matches a missing one). An entry without a time
    // matches only the entity's latest entry: it is then the same request received again.
    bool hasIdenticalEntry(const std::string& entityType, const std::string& entityId,
                           const std::string& action, const std::optional<std::string>& checksum,
                           const std::string& originDeviceId, const std::string& timestamp = {},
                           const std::optional<std::string>& content = std::nullopt);
    std::int64_t changeCount();

    // Deletions held back by the mass-deletion guard, each tied to its unresolved conflict row.
    void holdDeletion(std::int64_t conflictId, const json::object& entry);
    // The held entry of that conflict, when it is one.
    std::optional<json::object> heldDeletion(std::int64_t conflictId);
    // Held deletions whose conflict is still unresolved.
    std::int64_t unresolvedHeldDeletions();
    // True while a deletion of this entity waits for a person's decision.
    bool isDeletionHeld(const std::string& entityType, const std::string& entityId);

  private:
    SQLite::Database& _database();
    // The statement for this SQL text, prepared on first use and kept; reset and unbound.
    SQLite::Statement& _prepared(const std::string& sql);
    void _createTables();
    void _markEach(const std::vector<std::int64_t>& seqs, const std::string& peerDeviceId,
                   const std::string& now, SQLite::Statement& select, SQLite::Statement& update);
    void _ensureDeviceIdentity(std::string hostName);

    NowFunction now_;
    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
    std::string deviceId_;
    std::string deviceName_;
};

}  // namespace zephra
