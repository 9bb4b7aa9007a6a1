// The receiving side: peer messages of the changes endpoint ("get_changes", "push_changes",
// "pair"), pushed ledger entries, acknowledgements, a person's conflict decisions, edits made
// through this server's own routes, and the mass-deletion guard.
#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/platform.h"
#include "net/dns_sd_browse.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/removal_stamp.h"
#include "sync/sync_service.h"

namespace zephra {

namespace asio = boost::asio;

// Only lists what the network browse returns; nothing is added to the peers until a pair message
// arrives.
asio::awaitable<json::array> SyncService::discoverPeers() {
    const std::string type = "_zephrahold._tcp";
    const auto found = co_await net::browseServices(*http_, type);
    json::array rows;
    for (const auto& service : found) rows.push_back(service.toJson());
    co_return rows;
}

asio::awaitable<json::object> SyncService::handleIncomingSync(const json::object& message) {
    const std::string action = entry::text(message, "action");
    if (action == "get_changes") {
        json::array changes;
        for (auto& row : ledger_.getChangesSince(entry::optionalText(message, "since"),
                                                 entry::optionalText(message, "for"))) {
            changes.push_back(std::move(row));
        }
        co_return json::object{{"changes", std::move(changes)}};
    }
    if (action == "push_changes") {
        const std::optional<SyncPeer> peer = findPeer(entry::text(message, "device_id"));
        if (!peer) co_return json::object{{"error", "Unknown device. Pair first."}, {"applied", 0}};
        const json::array changes =
            entry::optionalArray(message, "changes").value_or(json::array{});
        const ApplyTally tally = co_await applier_->_applyIncomingChanges(changes, *peer);
        json::object answer{{"applied", tally.applied}};
        if (tally.failed > 0) answer["failed"] = tally.failed;
        co_return answer;
    }
    if (action == "pair") {
        SyncPeer peer;
        peer.deviceId = entry::text(message, "device_id");
        peer.deviceName = entry::text(message, "device_name");
        peer.host = entry::text(message, "remote_host");
        peer.platform = entry::text(message, "platform", "unknown");
        peer.port = entry::integer(message, "remote_port").value_or(8004);
        peer.token = entry::text(message, "token");
        const std::string name = peer.deviceName;
        const std::string id = peer.deviceId;
        _putPeer(std::move(peer));
        _savePeers();
        consoleLine(fmt::format("[OK] Peer paired: {} ({})", name, id));
        co_return json::object{{"device_id", ledger_.deviceId()},
                               {"device_name", ledger_.deviceName()},
                               {"platform", std::string(platformText())},
                               {"status", "paired"}};
    }
    co_return json::object{{"error", "Unknown sync action: " + action}};
}

asio::awaitable<json::object> SyncService::receivePush(const std::string& senderDeviceId,
                                                       const json::array& entries) {
    SyncPeer sender;
    sender.deviceId = senderDeviceId;
    sender.deviceName = senderDeviceId;
    const ApplyTally tally = co_await _applyBatch(entries, sender, Received::pushed);
    co_return json::object{{"applied", tally.applied},
                           {"total", static_cast<std::int64_t>(entries.size())}};
}

asio::awaitable<ApplyTally> SyncService::_applyBatch(const json::array& entries,
                                                     const SyncPeer& from, Received how) {
    // Drafts the batch would move to the trash, counted before anything is applied.
    std::size_t deletions = 0;
    for (const json::value& value : entries) {
        try {
            if (value.is_object() && _wouldTrash(value.get_object())) ++deletions;
        } catch (const std::exception&) {
            // A mistyped entry is refused below, on its own.
        }
    }
    const bool holdDeletions = _tooManyDeletions(deletions);
    const std::vector<bool> superseded = _supersededInBatch(entries);
    RemoteApplier::BatchScope batch(*applier_);
    ApplyTally tally;
    for (std::size_t i = 0; i < entries.size() && !stopping_; ++i) {
        const json::value& value = entries[i];
        // Every step of one entry fails that entry alone; the rest of the batch goes on.
        try {
            if (!value.is_object()) throw std::invalid_argument("An entry is not an object");
            const json::object& e = value.get_object();
            // The entry keeps the device it was first recorded on, so it is recognised on every
            // server it reaches and never travels back there. This server's own entries coming
            // back, entries it already holds and entries a later one of the batch replaces
            // change nothing.
            const std::string origin = entry::text(e, "device_id", from.deviceId);
            if (!superseded[i] && origin != ledger_.deviceId() && !_alreadyRecorded(e, origin)) {
                if (holdDeletions && _wouldTrash(e)) {
                    _holdDeletion(e, origin);
                } else if (how == Received::pulled) {
                    co_await applier_->_applyLedgerEntry(e, from);
                } else {
                    applier_->applyPushedEntry(e, origin.empty() ? from.deviceId : origin);
                }
            }
            ++tally.applied;
        } catch (const std::exception& ex) {
            ++tally.failed;
            _refuse(value, from, how, failureText(ex));
        }
    }
    // What was applied is on disk before the sender hears it arrived.
    applier_->endBatch();
    co_return tally;
}

void SyncService::_refuse(const json::value& value, const SyncPeer& from, Received how,
                          const std::string& error) {
    auto shown = [&](std::string_view key) -> std::string {
        const json::value* v = value.is_object() ? value.get_object().if_contains(key) : nullptr;
        if (!v || v->is_null()) return "";
        return v->is_string() ? std::string(v->get_string()) : json::serialize(*v);
    };
    if (how == Received::pushed) {
        consoleLine(fmt::format("[--] Failed to apply pushed entry: {}", error));
        return;
    }
    // What this server fetched and could not apply waits in its dead-letter queue.
    if (value.is_object()) {
        dlq_->enqueue("pull:" + shown("action"), from.deviceId, shown("entity_id"),
                      shown("entity_type"), error, value);
    }
    consoleLine(fmt::format("[--] Sync pull failed for {}: {}{}", shown("entity_id"), error,
                            value.is_object() ? " (sent to DLQ)" : ""));
}

std::vector<bool> SyncService::_supersededInBatch(const json::array& entries) {
    // Only an edit is replaced, and only by a later edit that carries its own text: a removal
    // or an archive after an edit needs the edit applied first, or the edited text would never
    // reach the trash. Members of the wrong type are left for the entry's own apply to refuse.
    auto textOf = [](const json::object& e, std::string_view key) -> std::string {
        const json::value* v = e.if_contains(key);
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    std::vector<bool> superseded(entries.size(), false);
    std::map<std::string, std::size_t> lastEdit;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_object()) continue;
        const json::object& e = entries[i].get_object();
        const std::string type = textOf(e, "entity_type");
        if (type != "draft" && type != "package") continue;
        const std::string key = type + "::" + textOf(e, "entity_id");
        if (!entry::isEdit(textOf(e, "action"))) {
            lastEdit.erase(key);
            continue;
        }
        const json::object metadata = entry::parseMetadata(e.if_contains("metadata"));
        const json::value* content = metadata.if_contains("content");
        if (!content || !content->is_string()) {
            lastEdit.erase(key);
            continue;
        }
        if (auto it = lastEdit.find(key); it != lastEdit.end()) superseded[it->second] = true;
        lastEdit[key] = i;
    }
    return superseded;
}

bool SyncService::_alreadyRecorded(const json::object& e, const std::string& origin) {
    const json::object metadata = entry::parseMetadata(e.if_contains("metadata"));
    const json::value* content = metadata.if_contains("content");
    if (content && !content->is_null() && !content->is_string()) return false;
    return ledger_.hasIdenticalEntry(entry::text(e, "entity_type"), entry::text(e, "entity_id"),
                                     entry::text(e, "action"), entry::optionalText(e, "checksum"),
                                     origin, entry::text(e, "timestamp"),
                                     entry::optionalText(metadata, "content"));
}

// Changes nothing. An id that confineTo gives no path for, a directory, or a file that is already
// gone all yield false, so they do not count towards the limit.
bool SyncService::_wouldTrash(const json::object& e) const {
    const std::string type = entry::text(e, "entity_type");
    if ((type != "draft" && type != "package") || !entry::isRemoval(entry::text(e, "action"))) {
        return false;
    }
    const auto file = confineTo(folders_.drafts, entry::text(e, "entity_id"));
    std::error_code ec;
    return file && fs::is_regular_file(*file, ec);
}

bool SyncService::_tooManyDeletions(std::size_t deletions) const {
    if (deletions == 0) return false;
    // Half is the limit when the setting is missing or not a number. An integer is accepted too: 0
    // holds every counted deletion once the guard applies, and 1 permits as many deletions as
    // there are drafts.
    double ratio = 0.5;
    if (const json::value* v = config_._nested("sync", "max_delete_ratio")) {
        if (v->is_double()) ratio = v->get_double();
        if (v->is_int64()) ratio = static_cast<double>(v->get_int64());
    }
    // Counts regular files directly in the folder, without going into subfolders and without names
    // that begin with a dot.
    std::size_t drafts = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folders_.drafts, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().front() != '.') ++drafts;
    }
    // The comparison is strict: with 20 drafts and a ratio of 0.5, 10 deletions pass and 11 are
    // held. With 9 drafts even 9 deletions pass.
    return drafts >= 10 && static_cast<double>(deletions) > ratio * static_cast<double>(drafts);
}

// Leaves the draft file untouched and stores the deletion as a conflict plus the received entry,
// which resolveConflict() reads back when the decision comes.
void SyncService::_holdDeletion(const json::object& e, const std::string& origin) {
    const std::string id = entry::text(e, "entity_id");
    const std::string type = entry::text(e, "entity_type");
    // The same deletion can arrive by the pull and by the peer's push: hold it once.
    if (ledger_.isDeletionHeld(type, id)) return;
    const auto local = ledger_.getLatestLedgerEntry(type, id);
    ConflictInput conflict;
    conflict.entityId = id;
    conflict.entityType = type;
    const auto file = confineTo(folders_.drafts, id);
    // Taken from the file as it is on disk now, which may differ from the last ledger entry.
    if (file) conflict.localChecksum = localDraftChecksum(*file);
    conflict.localDevice = ledger_.deviceId();
    // Without a ledger entry for the draft, the local seq and timestamp keep their defaults.
    if (local) {
        conflict.localSeq = entry::integer(*local, "seq");
        conflict.localTimestamp = entry::text(*local, "timestamp");
    }
    conflict.remoteChecksum = entry::optionalText(e, "checksum");
    conflict.remoteDevice = origin;
    conflict.remoteSeq = entry::integer(e, "seq");
    conflict.remoteTimestamp = entry::text(e, "timestamp");
    // The stored copy always names its origin, even if the received entry had no device_id,
    // because carrying the deletion out later records it under that device.
    json::object held = e;
    held["device_id"] = origin;
    // The conflict and the held entry are committed together, since the second refers to the id of
    // the first.
    auto tx = ledger_.transaction();
    const std::int64_t conflictId = ledger_.recordConflict(conflict);
    ledger_.holdDeletion(conflictId, held);
    tx.commit();
    consoleLine(fmt::format("[SYNC] Deletion of {} held for review (conflict {})", id, conflictId));
}

// Decides between two kinds of conflict: a held deletion that is still open is settled here, and
// everything else goes to the applier.
void SyncService::resolveConflict(std::int64_t conflictId, const std::string& resolution,
                                  const std::optional<std::string>& mergedContent) {
    const auto held = ledger_.heldDeletion(conflictId);
    bool unresolved = false;
    // A held entry alone is not enough: once its conflict is resolved, a second decision must not
    // carry the deletion out again here.
    for (const auto& row : ledger_.getUnresolvedConflicts()) {
        if (entry::integer(row, "id") == conflictId) unresolved = true;
    }
    if (!held || !unresolved) {
        applier_->resolveConflict(conflictId, resolution, mergedContent);
        return;
    }
    // A held deletion: "remote" carries it out, "merged" writes the merged text, anything else
    // keeps the draft.
    const std::string id = entry::text(*held, "entity_id");
    const std::string type = entry::text(*held, "entity_type", "draft");
    const std::string origin = entry::text(*held, "device_id");
    // Closes the conflict and adds an "update" entry naming the resolution. It does not commit;
    // the caller must have a transaction open.
    auto decide = [&] {
        ledger_.resolveConflict(conflictId, resolution);
        ledger_.recordSyncEntry("update", id, type,
                                {{"conflict_resolution", resolution}, {"conflict_id", conflictId}});
    };
    if (resolution == "remote") {
        // Handed to the applier to write the ledger rows for the change. The second row keeps the
        // action, device and timestamp of the held entry, so the deletion stays recognisable as
        // the one its origin made.
        auto record = [&] {
            decide();
            return SyncLedger::ledgerMarker(ledger_.recordSyncEntry(
                entry::text(*held, "action"), id, type, {}, entry::optionalText(*held, "checksum"),
                std::nullopt, origin, entry::text(*held, "timestamp")));
        };
        // Opened before the draft is touched and committed after, so if the change throws, the
        // commit is not reached and the decision is not made final.
        auto tx = ledger_.transaction();
        applier_->_applyDraftChange("delete", id, type, {}, record, origin);
        tx.commit();
        return;
    }
    // "merged" without a text does not match here and falls through to the last case, which keeps
    // the draft.
    if (resolution == "merged" && mergedContent) {
        applier_->resolveConflict(conflictId, resolution, mergedContent);
        return;
    }
    // The draft stays as it is; only the decision is written, with the resolution word as it was
    // given.
    auto tx = ledger_.transaction();
    decide();
    tx.commit();
}

std::vector<SyncLedger::Row> SyncService::conflictRows() {
    SyncLedger& ledger = ledger_;
    // Device names for the ids: this server, its sync peers, then its PIN-paired devices.
    std::map<std::string, std::string> names{{ledger.deviceId(), ledger.deviceName()}};
    for (const SyncPeer& peer : peers_) {
        if (!peer.deviceName.empty()) names.emplace(peer.deviceId, peer.deviceName);
    }
    for (const PairedDevice& paired : ledger.getPeers()) {
        names.emplace(paired.deviceId, paired.deviceName);
    }
    auto side = [&](const std::string& device, const std::string& timestamp) {
        const auto it = names.find(device);
        return json::object{{"device_id", device},
                            {"device_name", it == names.end() ? device : it->second},
                            {"timestamp", timestamp}};
    };
    std::vector<SyncLedger::Row> out;
    for (auto& row : ledger.getUnresolvedConflicts()) {
        // Which text each resolution keeps: "local" the draft's, "remote" the copy's. Rows
        // recorded without their sides (held deletions, older files) read as this server's
        // text against the other device's.
        const bool known = row.contains("draft_device") && row.at("draft_device").is_string();
        json::object localText =
            known ? side(entry::text(row, "draft_device"), entry::text(row, "draft_timestamp"))
                  : side(entry::text(row, "local_device"), entry::text(row, "local_timestamp"));
        json::object remoteText =
            known ? side(entry::text(row, "copy_device"), entry::text(row, "copy_timestamp"))
                  : side(entry::text(row, "remote_device"), entry::text(row, "remote_timestamp"));
        for (const char* key :
             {"draft_device", "draft_timestamp", "copy_device", "copy_timestamp"}) {
            row.erase(key);
        }
        row["local_text"] = std::move(localText);
        row["remote_text"] = std::move(remoteText);
        out.push_back(std::move(row));
    }
    return out;
}

// Off unless the setting is the boolean true; a missing value, 1 or the text "true" leaves it off.
bool SyncService::recordsLocalEdits() const {
    const json::value* v = config_._nested("sync", "record_local_edits");
    return v && v->is_bool() && v->get_bool();
}

void SyncService::recordLocalEdit(const std::string& action, const fs::path& draftFile) {
    if (!recordsLocalEdits()) return;
    std::error_code ec;
    if (!fs::is_regular_file(draftFile, ec)) return;
    const fs::path relative = draftFile.lexically_relative(folders_.drafts);
    if (relative.empty() || *relative.begin() == "..") return;
    const std::string entityId = relative.generic_string();
    json::object metadata;
    std::string checksum;
    if (entry::isEdit(action)) {
        metadata["content"] = readFile(draftFile);
        checksum = localDraftChecksum(draftFile);
    }
    // A removal says how far this server had seen the draft and which text it removed, so that
    // every server can tell an edit it had from one made without seeing the removal.
    if (entry::isRemoval(action)) {
        const RemovalStamp stamp = RemovalStamp::of(ledger_, draftFile, "draft", entityId);
        stamp.writeInto(metadata);
        checksum = stamp.checksum.value_or(localDraftChecksum(draftFile));
    }
    if (checksum.empty()) checksum = localDraftChecksum(draftFile);
    const auto size = static_cast<std::int64_t>(fs::file_size(draftFile));
    ledger_.recordSyncEntry(action, entityId, "draft", metadata, checksum, size);
}

}  // namespace zephra
