// Conflicting edits: automatic resolution by the configured mode (flag, or last writer wins) with
// conflict copies beside the draft, and a user's later decision.
#include <fmt/format.h>

#include <algorithm>

#include "core/fs.h"
#include "core/log.h"
#include "sync/entry_fields.h"
#include "sync/remote_applier.h"

namespace zephra {

namespace {

std::optional<std::int64_t> seqOf(const json::object& entry) {
    return entry::integer(entry, "seq");
}

}  // namespace

std::string RemoteApplier::conflictCopyName(const std::string& entityId,
                                            const std::string& deviceId,
                                            const std::string& timestamp) {
    std::string time = timestamp;
    std::replace(time.begin(), time.end(), ':', '-');
    return entityId + ".conflict." + deviceId + "." + time;
}

std::string RemoteApplier::conflictMode() const {
    const json::value* mode = config_._nested("sync", "conflict_mode");
    return mode && mode->is_string() && mode->get_string() == "flag" ? "flag" : "lww";
}

void RemoteApplier::_resolveConflict(const std::string& entityId, const std::string& entityType,
                                     const json::object& local, const SyncPeer& peer,
                                     const json::object& remote) {
    const std::string lt = entry::text(local, "timestamp");
    const std::string rt = entry::text(remote, "timestamp");
    const std::string rd = entry::text(remote, "device_id", peer.deviceId);
    auto it = remote.find("metadata");
    const json::object rm = _parseMetadata(it == remote.end() ? nullptr : &it->value());
    const auto remoteContent = entry::optionalText(rm, "content");

    ConflictInput conflict;
    conflict.entityId = entityId;
    conflict.entityType = entityType;
    conflict.localChecksum = entry::optionalText(local, "checksum");
    conflict.localDevice = ledger_.deviceId();
    conflict.localSeq = seqOf(local);
    conflict.localTimestamp = lt;
    conflict.remoteChecksum = entry::optionalText(remote, "checksum");
    conflict.remoteDevice = rd;
    conflict.remoteSeq = seqOf(remote);
    conflict.remoteTimestamp = rt;

    // The later edit stays in the draft and the earlier one is set aside as a copy, in both
    // modes, so that the servers that meet the two edits the other way round end up holding the
    // same draft and the same copy. Flag mode differs in leaving the conflict for a person.
    const bool flag = conflictMode() == "flag";
    // Two devices can stamp the same microsecond: the device ids decide then, alike everywhere.
    const std::string ld = entry::text(local, "device_id", ledger_.deviceId());
    const bool localStays = lt > rt || (lt == rt && ld >= rd);
    std::string sourceDevice;
    const std::string localOrigin = entry::text(local, "device_id", ledger_.deviceId());
    conflict.sides = localStays ? ConflictSides{localOrigin, lt, rd, rt}
                                : ConflictSides{rd, rt, localOrigin, lt};
    if (localStays) {
        sourceDevice = rd;
        conflict.conflictFile = conflictCopyName(entityId, rd, rt);
        if (entityType == "draft" && remoteContent) {
            writeFileAtomic(_draftPath(conflict.conflictFile), *remoteContent);
        }
        if (!flag) {
            consoleLine(fmt::format("[SYNC] LWW: local wins on {} (saved remote as {})", entityId,
                                    conflict.conflictFile));
        }
    } else {
        // Named after the device that made the edit set aside, as the servers that meet the two
        // edits the other way round name it: every server ends up with one and the same copy.
        sourceDevice = entry::text(local, "device_id", ledger_.deviceId());
        conflict.conflictFile = conflictCopyName(entityId, sourceDevice, lt);
        auto recordRemote = [&] {
            return SyncLedger::ledgerMarker(ledger_.recordSyncEntry(
                entry::text(remote, "action", "update"), entityId, entityType, rm,
                conflict.remoteChecksum, std::nullopt, rd, rt));
        };
        if (entityType == "draft") {
            // The copy holds the text of the local entry, as the servers that meet the two
            // entries the other way round hold it under this name; a text the draft holds beyond
            // it (an offline edit waiting for its flush) is kept as a copy of its own below.
            const fs::path draft = _draftPath(entityId);
            const json::object lm = _parseMetadata(local.if_contains("metadata"));
            std::error_code ec;
            if (const auto recorded = entry::optionalText(lm, "content")) {
                writeFileAtomic(_draftPath(conflict.conflictFile), *recorded);
            } else if (fs::is_regular_file(draft, ec)) {
                writeFileAtomic(_draftPath(conflict.conflictFile), readFile(draft));
            }
        }
        if (!flag) {
            consoleLine(fmt::format("[SYNC] LWW: remote wins on {} (saved local as {})", entityId,
                                    conflict.conflictFile));
        }
        if (entityType == "draft" && remoteContent) {
            _keepLocalEdit(entityId, entityType, *remoteContent, rd);
            _writeDraftRecorded(entityId, *remoteContent, recordRemote);
        } else {
            recordRemote();
        }
    }
    const std::string resolution = localStays ? "local_wins" : "remote_wins";
    json::object copyMetadata{{"conflict_for", entityId}};
    if (!flag) copyMetadata["resolution"] = resolution;
    copyMetadata["source_device"] = sourceDevice;
    // The copy's text travels with its entry, so every peer ends up holding the same copy.
    std::error_code ec;
    if (entityType == "draft" && fs::is_regular_file(_draftPath(conflict.conflictFile), ec)) {
        copyMetadata["content"] = readFile(_draftPath(conflict.conflictFile));
    }
    auto tx = ledger_.transaction();
    ledger_.recordSyncEntry("create", conflict.conflictFile, entityType, copyMetadata);
    const std::int64_t conflictId = ledger_.recordConflict(conflict);
    if (!flag) ledger_.resolveConflict(conflictId, resolution);
    tx.commit();
    if (flag) {
        consoleLine(fmt::format("[SYNC] Conflict flagged on {}:{} (local: {}, remote: {})",
                                entityType, entityId, lt, rt));
    }
}

void RemoteApplier::resolveConflict(std::int64_t conflictId, const std::string& resolution,
                                    const std::optional<std::string>& mergedContent) {
    std::optional<SyncLedger::Row> row;
    for (auto& candidate : ledger_.getUnresolvedConflicts()) {
        if (entry::integer(candidate, "id") == conflictId) {
            row = std::move(candidate);
            break;
        }
    }
    if (!row) return;
    const std::string entityId = entry::text(*row, "entity_id");
    const std::string entityType = entry::text(*row, "entity_type", "draft");
    const auto copyName = entry::optionalText(*row, "conflict_file");

    std::optional<fs::path> copy;
    std::error_code ec;
    if (copyName && fs::is_regular_file(_draftPath(*copyName), ec)) copy = _draftPath(*copyName);

    // The text the draft holds after the decision, when the decision changes it.
    std::optional<std::string> newText;
    if (resolution == "remote" && copy) newText = readFile(*copy);
    if (resolution == "merged" && mergedContent) newText = *mergedContent;

    json::object metadata{{"conflict_resolution", resolution}, {"conflict_id", conflictId}};
    // Peers that pull the decision get the decided text, not only the flag.
    if (newText) metadata["content"] = *newText;
    auto recordDecision = [&] {
        ledger_.resolveConflict(conflictId, resolution);
        return SyncLedger::ledgerMarker(
            ledger_.recordSyncEntry("update", entityId, entityType, metadata));
    };
    if (newText) {
        _writeDraftRecorded(entityId, *newText, recordDecision);
    } else {
        auto tx = ledger_.transaction();
        recordDecision();
        tx.commit();
    }
    const bool dropCopy = copy && (resolution == "remote" || resolution == "local" ||
                                   (resolution == "merged" && mergedContent));
    if (dropCopy) fs::remove(*copy);
}

}  // namespace zephra
