// RemoteApplier: applies what sync peers send to the local drafts and media. Decides with the
// ledger whether a pulled entry wins over the local state (conflicts by the configured mode),
// writes, moves or deletes files confined to their folders, downloads media from the peer, and
// records what was applied so it travels on. A draft's new text and its ledger entry land
// together: the text is staged beside the draft, the entry committed, then the text moved into
// place; an interrupted write is finished or discarded when the applier is created again.
// Receiving a change never destroys the only copy of a local edit: a draft whose text differs
// from what the ledger last recorded is first kept as a conflict copy.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "ideas/idea_store.h"
#include "sync/sync_ledger.h"
#include "sync/sync_peer.h"

namespace zephra {

class HttpClient;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// The folders remote changes land in, all under the data directory.
struct SyncFolders {
    fs::path data;
    fs::path drafts;   // drafts and packages
    fs::path trash;    // deleted drafts
    fs::path archive;  // archived drafts
    fs::path media;    // media files, relative paths from peers

    // The idea store's folders (the media folder as it is configured now).
    static SyncFolders of(const ideas::IdeaStore& store);
};

// What became of the records of one received batch: applied (or passed over as already held)
// and refused.
struct ApplyTally {
    std::int64_t applied = 0;
    std::int64_t failed = 0;
};

class RemoteApplier {
  public:
    // Records what was applied once the new state is staged: the ledger entry or the change row.
    // Returns the record's marker (SyncLedger::ledgerMarker / changeMarker).
    using Recorder = std::function<std::string()>;

    // Finishes or discards draft writes a crash interrupted (see above).
    RemoteApplier(SyncLedger& ledger, const AppConfig& config, SyncFolders folders,
                  HttpClient& http);

    const SyncFolders& folders() const { return folders_; }

    // The remote draft writes of one exchange step (a pulled page, a received push) are made
    // durable together: after beginBatch they are written and committed without a disk flush
    // each, and endBatch flushes the file system once, before the sender is told they arrived.
    // A crash of the process leaves every write whole either way; a power cut loses at most
    // the batch not yet acknowledged, which the sender offers again.
    void beginBatch();
    void endBatch();
    // Ends the batch however the step ends (a flush failing there is only logged).
    struct BatchScope {
        RemoteApplier& applier;
        explicit BatchScope(RemoteApplier& a) : applier(a) { applier.beginBatch(); }
        ~BatchScope();
        BatchScope(const BatchScope&) = delete;
        BatchScope& operator=(const BatchScope&) = delete;
    };

    // "flag" or "lww" (any value other than "flag", or none, is "lww"); read at every conflict.
    std::string conflictMode() const;

    // One pulled ledger entry (also a retried one); throws when applying fails.
    asio::awaitable<void> _applyLedgerEntry(const json::object& remote, const SyncPeer& peer);
    // Change records of the changes exchange. A record that fails is logged and counted and
    // changes nothing; the records after it still apply.
    asio::awaitable<ApplyTally> _applyIncomingChanges(const json::array& changes,
                                                      const SyncPeer& peer);
    // The receiving side of a pushed entry: writes or trashes the draft and records the entry
    // with the sender as origin. No timestamp test; a local edit not yet exchanged is kept as a
    // conflict copy first. Throws when the entry cannot be applied (nothing is recorded then).
    void applyPushedEntry(const json::object& entry, const std::string& senderDeviceId);

    static json::object _parseMetadata(const json::value* value);
    // The entry as it is pushed: the latest entry of a draft, when it is an edit made on this
    // installation (ownDeviceId), carries the draft's current text, so edits made since it was
    // recorded travel with it. Any other entry keeps the text it was recorded with: an edit of
    // another device, or an edit a later entry (a remote text applied since) has replaced.
    json::object withCurrentText(const json::object& entry, const std::string& ownDeviceId) const;
    // Before a push: when the entry is the draft's latest, an edit made on this installation,
    // and the draft's text has changed since it was recorded (through a path that records
    // nothing), records a new edit with the current text and returns true. The older entry then
    // keeps its recorded text on every path, so a pulled and a pushed copy of one entry never
    // carry different texts.
    bool recordChangedText(const json::object& entry, const std::string& ownDeviceId);
    // Writes (create/update with a content text), trashes (delete) or archives the draft;
    // record runs once the change is staged, in the same transaction as the staged text.
    // Drafts and packages both live in DRAFTS; remoteDevice names the origin in a conflict row.
    void _applyDraftChange(const std::string& action, const std::string& entityId,
                           const std::string& entityType, const json::object& metadata,
                           const Recorder& record, const std::string& remoteDevice);
    asio::awaitable<void> _applyMediaChange(const std::string& action, const std::string& entityId,
                                            const json::object& metadata, const SyncPeer& peer);
    // GET of http://{host}:{port}{pathWithQuery} into target, continuing from target's length
    // with a range request. The target is replaced only by a complete body; a transfer that
    // fails leaves it as it was. True when the file was received.
    asio::awaitable<bool> _downloadFile(const std::string& host, std::int64_t port,
                                        const std::string& pathWithQuery, const fs::path& target,
                                        const std::string& token);

    // Automatic resolution of two edits with different timestamps (flag or last writer wins).
    void _resolveConflict(const std::string& entityId, const std::string& entityType,
                          const json::object& local, const SyncPeer& peer,
                          const json::object& remote);
    // A user's decision: "remote", "local", "merged" (with mergedContent) or any other text.
    void resolveConflict(std::int64_t conflictId, const std::string& resolution,
                         const std::optional<std::string>& mergedContent);

    // "{entity id}.conflict.{device id}.{timestamp with ':' → '-'}".
    static std::string conflictCopyName(const std::string& entityId, const std::string& deviceId,
                                        const std::string& timestamp);

  private:
    enum class EditMeeting { apply, conflict, stale };
    // How an incoming edit meets the latest local edit of the same entity: applied (same time,
    // the draft already holds its text, or a newer edit made after seeing the local one),
    // a conflict (made without seeing the local edit, or older than it), or stale (an older edit
    // of the device that made the local one: already carried by it, dropped).
    EditMeeting _meetEdit(const json::object& local, const std::string& remoteTimestamp,
                          const std::string& origin, const SyncPeer& peer, const std::string& type,
                          const std::string& id, const json::object& metadata);
    // True when applying a change record would leave every file as it is: an edit whose text
    // the draft already holds (or that carries none), a removal of a draft that is not there,
    // media files all present at their listed sizes, a media deletion of a missing file.
    // Such a record is not recorded again, so a change that came back from a peer ends there.
    bool _changesNothing(const std::string& type, const std::string& action, const std::string& id,
                         const json::object& metadata) const;
    bool _mediaChangesNothing(const std::string& action, const std::string& id,
                              const json::object& metadata) const;
    // True when the draft (or package) file already holds the metadata's content text.
    bool _holdsText(const std::string& type, const std::string& id,
                    const json::object& metadata) const;
    // True when the latest local entry is an edit the peer has not seen: neither from the peer
    // nor pushed to it, not an earlier edit of the same origin, and the draft does not already
    // hold the incoming text. Only such an edit conflicts with a pulled one.
    bool _unseenLocalEdit(const json::object& local, const std::string& origin,
                          const SyncPeer& peer, const std::string& type, const std::string& id,
                          const json::object& metadata);
    // When, where and with which text an entry was made; for a removal also the time of the
    // latest entry of the draft its server held (metadata "seen_until", when recorded).
    struct Stamp {
        std::string timestamp;
        std::string device;
        std::optional<std::string> checksum;
        std::string seenUntil;
        std::map<std::string, std::string> seen;  // per origin device (metadata "seen")
        // What the entry was made having seen, and the hash of the text it carries.
        std::vector<std::string> ancestry;
        std::optional<std::string> textHash;
        static Stamp of(const json::object& entry);
        static Stamp from(std::string timestamp, std::string device,
                          std::optional<std::string> checksum, const json::object& metadata);
    };
    // True when a removal was made after an edit by a server that held it. A removal that says
    // what it had seen (an ancestry) and an edit with a text: exactly when the edit's text is in
    // it. Otherwise by the older signs: the edit's own device, one that removed exactly the text
    // the edit wrote (same checksum), or one that held an entry of the draft at least as late as
    // the edit. Otherwise the edit was made without seeing the removal and the draft stays.
    // Decided from the two entries alone, so every server decides alike whichever of the two it
    // receives first.
    static bool _removedAfter(const Stamp& removal, const Stamp& edit);
    // An edit meeting a removal that had not seen it: the edit the removal took away, when the
    // incoming edit (made before it, elsewhere) would have lost to it had the two met first.
    std::optional<json::object> _editThatOutranks(const json::object& removal,
                                                  const std::string& remoteTimestamp,
                                                  const std::string& origin);
    // A conflict copy's own "create" entry from a peer: the copy is written when this server has
    // neither the file nor any entry of that name; it never meets another entry as a conflict.
    // True when the entry was one.
    bool _applyConflictCopy(const std::string& action, const std::string& type,
                            const std::string& id, const json::object& metadata,
                            const Recorder& record);
    // DRAFTS/name when it stays inside the folder; throws otherwise.
    fs::path _draftPath(const std::string& name) const;
    // Writes text to the draft and runs record, as one step that survives a crash whole.
    void _writeDraftRecorded(const std::string& entityId, const std::string& text,
                             const Recorder& record);
    // When DRAFTS/entityId holds a local edit (text differing from what the ledger last
    // recorded) and incoming would replace it, saves the local text as a conflict copy and
    // records the conflict.
    void _keepLocalEdit(const std::string& entityId, const std::string& entityType,
                        const std::string& incoming, const std::string& remoteDevice);
    void _recoverInterruptedWrites();
    // One change record against the change log's latest times from before the batch; throws
    // when it cannot be applied.
    asio::awaitable<void> _applyChange(const json::value& change, const SyncPeer& peer,
                                       const std::map<std::string, std::string>& latest);

    SyncLedger& ledger_;
    const AppConfig& config_;
    SyncFolders folders_;
    HttpClient& http_;
    bool batch_ = false;
};

}  // namespace zephra
