#include "sync/remote_applier.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"

namespace zephra {

namespace {

bool holds(const std::vector<std::string>& ancestry, const std::optional<std::string>& hash) {
    return hash && std::find(ancestry.begin(), ancestry.end(), *hash) != ancestry.end();
}

}  // namespace

// The list is positional and its members are all paths, so a swapped pair would still compile;
// keep the order of the fields in SyncFolders.
SyncFolders SyncFolders::of(const ideas::IdeaStore& store) {
    return {store.dataDir(), store.draftsDir(), store.trashDir(), store.archiveDir(),
            store.currentMediaDir()};
}

RemoteApplier::RemoteApplier(SyncLedger& ledger, const AppConfig& config, SyncFolders folders,
                             HttpClient& http)
    : ledger_(ledger), config_(config), folders_(std::move(folders)), http_(http) {
    // Runs before the object can be used, so no entry is applied on top of a draft write that was
    // cut short.
    _recoverInterruptedWrites();
}

json::object RemoteApplier::_parseMetadata(const json::value* value) {
    return entry::parseMetadata(value);
}

json::object RemoteApplier::withCurrentText(const json::object& row,
                                            const std::string& ownDeviceId) const {
    json::object copy = row;
    if (entry::text(row, "entity_type") != "draft" || !entry::isEdit(entry::text(row, "action")) ||
        entry::text(row, "device_id", ownDeviceId) != ownDeviceId) {
        return copy;
    }
    // Only the draft's latest entry: once a later one is recorded (a remote text applied since),
    // the file holds that one's text.
    const auto latest = ledger_.getLatestLedgerEntry("draft", entry::text(row, "entity_id"));
    if (latest && entry::integer(*latest, "seq") != entry::integer(row, "seq")) return copy;
    // Where this server records its own edits, an entry with a text carries that text: the
    // same entry pulled from here carries it too, and one entry must never reach two servers
    // with two texts (a change not recorded yet, an offline edit waiting for its flush, gets an
    // entry of its own).
    auto it = row.find("metadata");
    if (const json::value* record = config_._nested("sync", "record_local_edits");
        record && record->is_bool() && record->get_bool() &&
        entry::optionalText(_parseMetadata(it == row.end() ? nullptr : &it->value()), "content")) {
        return copy;
    }
    const auto file = confineTo(folders_.drafts, entry::text(row, "entity_id"));
    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec)) {
        json::object metadata = _parseMetadata(it == row.end() ? nullptr : &it->value());
        metadata["content"] = readFile(*file);
        copy["metadata"] = toJson(metadata);
    }
    return copy;
}

bool RemoteApplier::recordChangedText(const json::object& row, const std::string& ownDeviceId) {
    const json::value* type = row.if_contains("entity_type");
    const json::value* action = row.if_contains("action");
    const json::value* device = row.if_contains("device_id");
    const json::value* id = row.if_contains("entity_id");
    if (!type || !action || !device || !id || !type->is_string() || !action->is_string() ||
        !device->is_string() || !id->is_string() || type->get_string() != "draft" ||
        !entry::isEdit(action->get_string()) || device->get_string() != ownDeviceId) {
        return false;
    }
    const std::string name(id->get_string());
    const auto latest = ledger_.getLatestLedgerEntry("draft", name);
    if (!latest || entry::integer(*latest, "seq") != entry::integer(row, "seq")) return false;
    const auto file = confineTo(folders_.drafts, name);
    std::error_code ec;
    if (!file || name.empty() || !fs::is_regular_file(*file, ec)) return false;
    const std::string text = readFile(*file);
    const json::object metadata = _parseMetadata(row.if_contains("metadata"));
    const json::value* recorded = metadata.if_contains("content");
    if (recorded && recorded->is_string() && recorded->get_string() == text) return false;
    ledger_.recordSyncEntry("update", name, "draft", {{"content", text}}, localDraftChecksum(*file),
                            static_cast<std::int64_t>(text.size()));
    return true;
}

asio::awaitable<void> RemoteApplier::_applyLedgerEntry(const json::object& remote,
                                                       const SyncPeer& peer) {
    const std::string type = entry::text(remote, "entity_type");
    const std::string id = entry::text(remote, "entity_id");
    const std::string action = entry::text(remote, "action");
    const std::string rt = entry::text(remote, "timestamp");
    const auto checksum = entry::optionalText(remote, "checksum");
    const std::string origin = entry::text(remote, "device_id", peer.deviceId);
    auto it = remote.find("metadata");
    const json::object metadata = _parseMetadata(it == remote.end() ? nullptr : &it->value());

    auto record = [&] {
        return SyncLedger::ledgerMarker(ledger_.recordSyncEntry(
            action, id, type, metadata, checksum, std::nullopt, origin, rt));
    };
    if (_applyConflictCopy(action, type, id, metadata, record)) co_return;
    if (const auto local = ledger_.getLatestLedgerEntry(type, id)) {
        const std::string la = entry::text(*local, "action");
        const std::string lt = entry::text(*local, "timestamp");
        if (entry::isEdit(la) && entry::isEdit(action)) {
            const EditMeeting meeting = _meetEdit(*local, rt, origin, peer, type, id, metadata);
            if (meeting == EditMeeting::conflict) _resolveConflict(id, type, *local, peer, remote);
            if (meeting != EditMeeting::apply) co_return;
        } else if (entry::isRemoval(la) && entry::isEdit(action)) {
            if (_removedAfter(Stamp::of(*local), Stamp::from(rt, origin, checksum, metadata))) {
                co_return;
            }
            if (const auto outranks = _editThatOutranks(*local, rt, origin)) {
                _resolveConflict(id, type, *outranks, peer, remote);
                co_return;
            }
            consoleLine(fmt::format(
                "[SYNC] Delete-vs-edit conflict on {} — restoring with remote edit", id));
        } else if (entry::isEdit(la) && entry::isRemoval(action) &&
                   !_removedAfter(Stamp::from(rt, origin, checksum, metadata), Stamp::of(*local))) {
            consoleLine(
                fmt::format("[SYNC] Edit-vs-delete conflict on {} — keeping local edit", id));
            co_return;
        } else if (!entry::isEdit(la) && !entry::isEdit(action) && lt >= rt) {
            co_return;
        }
    }

    if (type == "draft" || type == "package") {
        _applyDraftChange(action, id, type, metadata, record, origin);
    } else if (type == "media") {
        co_await _applyMediaChange(action, id, metadata, peer);
        record();
    } else {
        consoleLine(fmt::format("[--] Unknown entity type in ledger sync: {}", type));
    }
}

RemoteApplier::EditMeeting RemoteApplier::_meetEdit(const json::object& local,
                                                    const std::string& remoteTimestamp,
                                                    const std::string& origin, const SyncPeer& peer,
                                                    const std::string& type, const std::string& id,
                                                    const json::object& metadata) {
    const std::string lt = entry::text(local, "timestamp");
    // The same time from the same device is the same edit; two devices can stamp the same time.
    const bool sameEdit = lt == remoteTimestamp && entry::text(local, "device_id") == origin;
    if (sameEdit || _holdsText(type, id, metadata)) return EditMeeting::apply;
    // Entries that say what they were made having seen: the later-made one replaces the other
    // exactly when it was made on the other's text; otherwise the two are a conflict, whichever
    // clock is ahead and whoever passed them on.
    const json::object localMetadata = entry::parseMetadata(local.if_contains("metadata"));
    if (holds(entry::ancestry(localMetadata), entry::contentHash(metadata))) {
        return EditMeeting::stale;
    }
    if (const auto localHash = entry::contentHash(localMetadata)) {
        const std::vector<std::string> seen = entry::ancestry(metadata);
        if (!seen.empty()) {
            return holds(seen, localHash) ? EditMeeting::apply : EditMeeting::conflict;
        }
    }
    if (remoteTimestamp < lt) {
        // Made before the local edit: a later edit of the same device already carries it;
        // from anywhere else it never silently replaces the newer text.
        return entry::text(local, "device_id") == origin ? EditMeeting::stale
                                                         : EditMeeting::conflict;
    }
    return _unseenLocalEdit(local, origin, peer, type, id, metadata) ? EditMeeting::conflict
                                                                     : EditMeeting::apply;
}

RemoteApplier::Stamp RemoteApplier::Stamp::of(const json::object& entry) {
    return from(entry::text(entry, "timestamp"), entry::text(entry, "device_id"),
                entry::optionalText(entry, "checksum"),
                entry::parseMetadata(entry.if_contains("metadata")));
}

RemoteApplier::Stamp RemoteApplier::Stamp::from(std::string timestamp, std::string device,
                                                std::optional<std::string> checksum,
                                                const json::object& metadata) {
    Stamp stamp{std::move(timestamp),
                std::move(device),
                std::move(checksum),
                entry::text(metadata, "seen_until"),
                {},
                entry::ancestry(metadata),
                entry::contentHash(metadata)};
    if (const json::value* seen = metadata.if_contains("seen"); seen && seen->is_object()) {
        for (const auto& [device, time] : seen->get_object()) {
            if (time.is_string()) stamp.seen[std::string(device)] = std::string(time.get_string());
        }
    }
    return stamp;
}

bool RemoteApplier::_removedAfter(const Stamp& removal, const Stamp& edit) {
    // What the removal had seen decides, not the clocks: a time says nothing about an edit made
    // across a cut network.
    if (!removal.ancestry.empty() && edit.textHash) return holds(removal.ancestry, edit.textHash);
    if (removal.timestamp <= edit.timestamp) return false;
    if (removal.device == edit.device) return true;
    if (!removal.seen.empty()) {
        // Seen only when the remover held that device's entries up to the edit's time.
        const auto it = removal.seen.find(edit.device);
        if (it != removal.seen.end() && edit.timestamp <= it->second) return true;
    } else if (!removal.seenUntil.empty() && edit.timestamp <= removal.seenUntil) {
        return true;  // a removal from a server that records only one time
    }
    return removal.checksum && edit.checksum && *removal.checksum == *edit.checksum;
}

std::optional<json::object> RemoteApplier::_editThatOutranks(const json::object& removal,
                                                             const std::string& remoteTimestamp,
                                                             const std::string& origin) {
    // The servers that met the two edits before the removal kept the later one in the draft and
    // set the earlier aside as a copy; the removal then took the later one. Arriving after the
    // removal, the earlier edit gets the same copy, and the removal stands, wherever it lands.
    const auto seq = entry::integer(removal, "seq");
    if (!seq) return std::nullopt;
    auto removed = ledger_.latestEditBefore(entry::text(removal, "entity_type"),
                                            entry::text(removal, "entity_id"), *seq);
    if (!removed || entry::text(*removed, "device_id") == origin ||
        std::make_pair(remoteTimestamp, origin) >=
            std::make_pair(entry::text(*removed, "timestamp"),
                           entry::text(*removed, "device_id"))) {
        return std::nullopt;
    }
    return removed;
}

bool RemoteApplier::_applyConflictCopy(const std::string& action, const std::string& type,
                                       const std::string& id, const json::object& metadata,
                                       const Recorder& record) {
    if ((type != "draft" && type != "package") || action != "create" ||
        !entry::optionalText(metadata, "conflict_for")) {
        return false;
    }
    // Every server that meets a conflict makes the same copy under the same name and records its
    // own entry for it. Those entries are one copy, not edits that compete: the first text to
    // arrive stays, and a copy removed here (a decided conflict) is not brought back.
    const auto content = entry::optionalText(metadata, "content");
    const auto file = confineTo(folders_.drafts, id);
    std::error_code ec;
    if (!content || !file || fs::exists(*file, ec) || ledger_.getLatestLedgerEntry(type, id)) {
        return true;
    }
    _writeDraftRecorded(id, *content, record);
    return true;
}

bool RemoteApplier::_changesNothing(const std::string& type, const std::string& action,
                                    const std::string& id, const json::object& metadata) const {
    if (type == "media") return _mediaChangesNothing(action, id, metadata);
    if (type != "draft" && type != "package") return false;
    if (entry::isEdit(action)) {
        // An edit without a content text has nothing to write, so it counts as no change.
        return !entry::optionalText(metadata, "content") || _holdsText(type, id, metadata);
    }
    if (action == "delete" || action == "archive") {
        const auto file = confineTo(folders_.drafts, id);
        std::error_code ec;
        // An error other than a missing file leaves ec set and gives false: a draft that could not
        // be looked up is not taken for a removed one.
        return file && !fs::exists(*file, ec) && !ec;
    }
    return false;
}

// Compares the whole file with the text. A missing content text, a name outside the folder or an
// absent file all give false, so callers go on as for a differing draft.
bool RemoteApplier::_holdsText(const std::string& type, const std::string& id,
                               const json::object& metadata) const {
    if (type != "draft" && type != "package") return false;
    const auto content = entry::optionalText(metadata, "content");
    const auto file = confineTo(folders_.drafts, id);
    std::error_code ec;
    return content && file && fs::is_regular_file(*file, ec) && readFile(*file) == *content;
}

bool RemoteApplier::_unseenLocalEdit(const json::object& local, const std::string& origin,
                                     const SyncPeer& peer, const std::string& type,
                                     const std::string& id, const json::object& metadata) {
    // The peer already had the local entry (it came from there, or was pushed there), or both
    // are edits of the same device in turn: the remote edit follows it, no conflict.
    const std::string localOrigin = entry::text(local, "device_id");
    if (localOrigin == peer.deviceId || localOrigin == origin) return false;
    // synced_to is JSON text whose keys are device ids; the peer's id among them means it has
    // already received this entry.
    if (const auto* syncedTo = local.if_contains("synced_to"); syncedTo && syncedTo->is_string()) {
        const json::object held = _parseMetadata(syncedTo);
        if (held.contains(peer.deviceId)) return false;
    }
    // The draft already holds the incoming text: nothing to lose.
    return !_holdsText(type, id, metadata);
}

asio::awaitable<ApplyTally> RemoteApplier::_applyIncomingChanges(const json::array& changes,
                                                                 const SyncPeer& peer) {
    // Taken once: two received records for one entity are both compared with what was here.
    const auto latest = ledger_.latestChangeTimestamps();
    ApplyTally tally;
    for (const json::value& value : changes) {
        // A record that cannot be applied (a name leaving its folder, a member of the wrong
        // type) is refused on its own: the others still apply and the exchange goes on.
        try {
            co_await _applyChange(value, peer, latest);
            ++tally.applied;
        } catch (const std::exception& e) {
            ++tally.failed;
            const json::object* change = value.if_object();
            std::string id = "?";
            if (change && change->contains("entity_id") && change->at("entity_id").is_string()) {
                id = std::string(change->at("entity_id").get_string());
            }
            consoleLine(fmt::format("[--] Sync change for {} from {} refused: {}", id,
                                    peer.deviceName.empty() ? peer.deviceId : peer.deviceName,
                                    e.what()));
        }
    }
    co_return tally;
}

asio::awaitable<void> RemoteApplier::_applyChange(
    const json::value& value, const SyncPeer& peer,
    const std::map<std::string, std::string>& latest) {
    if (!value.is_object()) throw std::invalid_argument("A change record is not an object");
    const json::object& change = value.get_object();
    const std::string type = entry::text(change, "entity_type");
    const std::string id = entry::text(change, "entity_id");
    const std::string action = entry::text(change, "action");
    const std::string timestamp = entry::text(change, "timestamp");
    auto it = change.find("metadata");
    const json::object metadata =
        entry::strictMetadata(it == change.end() ? nullptr : &it->value(), false);

    const auto stored = latest.find(type + "::" + id);
    if (stored != latest.end() && !(stored->second < timestamp)) co_return;
    // A record this server's files already match (typically its own change coming back,
    // re-stamped by the peer that applied it) is not recorded again; recording it would
    // send it back once more, and two servers would trade it every cycle for ever.
    if (_changesNothing(type, action, id, metadata)) co_return;

    auto record = [&] {
        return SyncLedger::changeMarker(ledger_.recordChange(action, type, id, metadata));
    };
    if (type == "draft" || type == "package") {
        _applyDraftChange(action, id, type, metadata, record,
                          entry::text(change, "device_id", peer.deviceId));
    } else if (type == "media") {
        co_await _applyMediaChange(action, id, metadata, peer);
        record();
    } else {
        consoleLine(fmt::format("[--] Unknown entity type in sync: {}", type));
    }
}

}  // namespace zephra
