// Draft files of remote changes: confined paths, writes that land together with their record,
// trash and archive moves that never replace a file, the local-edit guard, and the recovery of
// writes a crash interrupted.
#include <fmt/format.h>

#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/tokens.h"
#include "ideas/draft_operations.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/remote_applier.h"

namespace zephra {

namespace {

constexpr std::string_view kStagedInfix = ".sync-";

Clock::time_point fileModificationTime(const fs::path& file) {
    return std::chrono::time_point_cast<Clock::duration>(
        std::chrono::file_clock::to_sys(fs::last_write_time(file)));
}

// ".{name}.sync-{marker}" beside the draft.
fs::path stagedPath(const fs::path& target, const std::string& marker) {
    return target.parent_path() /
           ("." + target.filename().string() + std::string(kStagedInfix) + marker);
}

// The draft name and marker of a staged file's name; nothing for any other file.
std::optional<std::pair<std::string, std::string>> parseStaged(const std::string& fileName) {
    if (fileName.size() < 2 || fileName[0] != '.') return std::nullopt;
    const size_t infix = fileName.rfind(kStagedInfix);
    if (infix == std::string::npos || infix <= 1) return std::nullopt;
    return std::make_pair(fileName.substr(1, infix - 1),
                          fileName.substr(infix + kStagedInfix.size()));
}

}  // namespace

fs::path RemoteApplier::_draftPath(const std::string& name) const {
    auto path = confineTo(folders_.drafts, name);
    if (!path || name.empty()) {
        throw std::invalid_argument(fmt::format("Path outside the drafts folder: '{}'", name));
    }
    return *path;
}

void RemoteApplier::beginBatch() {
    if (batch_) return;
    batch_ = true;
    ledger_.setCommitFlushes(false);
}

void RemoteApplier::endBatch() {
    if (!batch_) return;
    batch_ = false;
    ledger_.setCommitFlushes(true);
    // The drafts folder and the ledger (in the data folder) may lie on different file systems.
    flushFileSystem(folders_.data);
    std::error_code ec;
    if (fs::is_directory(folders_.drafts, ec)) flushFileSystem(folders_.drafts);
}

RemoteApplier::BatchScope::~BatchScope() {
    try {
        applier.endBatch();
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Sync could not flush received writes: {}", e.what()));
    }
}

void RemoteApplier::_writeDraftRecorded(const std::string& entityId, const std::string& text,
                                        const Recorder& record) {
    const fs::path target = _draftPath(entityId);
    fs::create_directories(folders_.drafts);
    fs::path staged;
    {
        auto tx = ledger_.transaction();
        const std::string marker = record();
        staged = stagedPath(target, marker);
        writeFileAtomic(staged, text, 0644, batch_ ? Flush::later : Flush::now);
        tx.commit();
    }
    // The record is committed: from here on the staged text is the draft (recovery finishes
    // this rename when the process dies before it).
    fs::rename(staged, target);
}

void RemoteApplier::_recoverInterruptedWrites() {
    std::error_code ec;
    if (!fs::is_directory(folders_.drafts, ec)) return;
    std::vector<std::pair<std::string, fs::path>> staged;  // (marker order key, file)
    for (auto it = fs::recursive_directory_iterator(folders_.drafts, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const auto parsed = parseStaged(it->path().filename().string());
        if (!parsed) continue;
        staged.emplace_back(parsed->second, it->path());
    }
    for (const auto& [marker, file] : staged) {
        const auto parsed = parseStaged(file.filename().string());
        const fs::path target = file.parent_path() / parsed->first;
        const std::string entityId = fs::relative(target, folders_.drafts).generic_string();
        if (ledger_.holdsRecord(marker, entityId)) {
            fs::rename(file, target);
            consoleLine(fmt::format("[SYNC] Finished interrupted write of {}", entityId));
        } else {
            fs::remove(file);
            consoleLine(fmt::format("[SYNC] Discarded unrecorded write of {}", entityId));
        }
    }
}

void RemoteApplier::_keepLocalEdit(const std::string& entityId, const std::string& entityType,
                                   const std::string& incoming, const std::string& remoteDevice) {
    const fs::path file = _draftPath(entityId);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    const std::string local = readFile(file);
    if (local == incoming) return;
    if (ledger_.lastRecordedContent(entityType, entityId) == local) return;

    // The local text was never exchanged: it is someone's only copy.
    const std::string localTime = isoUtcMillis(fileModificationTime(file));
    const std::string name = conflictCopyName(entityId, ledger_.deviceId(), localTime);
    writeFileAtomic(_draftPath(name), local);
    const auto latest = ledger_.getLatestLedgerEntry(entityType, entityId);
    auto tx = ledger_.transaction();
    ConflictInput conflict;
    conflict.conflictFile = name;
    conflict.entityId = entityId;
    conflict.entityType = entityType;
    conflict.localChecksum = localDraftChecksum(file);
    conflict.localDevice = ledger_.deviceId();
    if (latest) conflict.localSeq = latest->at("seq").as_int64();
    conflict.localTimestamp = localTime;
    conflict.remoteDevice = remoteDevice;
    conflict.remoteTimestamp = ledger_._nowIso();
    const std::int64_t id = ledger_.recordConflict(conflict);
    ledger_.resolveConflict(id, "remote_wins");
    ledger_.recordSyncEntry("create", name, entityType,
                            {{"conflict_for", entityId},
                             {"resolution", "remote_wins"},
                             {"source_device", ledger_.deviceId()},
                             {"content", local}});
    tx.commit();
    consoleLine(fmt::format("[SYNC] Local edit of {} kept as {} before applying the remote text",
                            entityId, name));
}

void RemoteApplier::_applyDraftChange(const std::string& action, const std::string& entityId,
                                      const std::string& entityType, const json::object& metadata,
                                      const Recorder& record, const std::string& remoteDevice) {
    if (entry::isEdit(action)) {
        if (const auto content = entry::optionalText(metadata, "content")) {
            _keepLocalEdit(entityId, entityType, *content, remoteDevice);
            _writeDraftRecorded(entityId, *content, record);
            return;
        }
    } else if (action == "delete" || action == "archive") {
        const fs::path file = _draftPath(entityId);
        const fs::path& folder = action == "delete" ? folders_.trash : folders_.archive;
        fs::create_directories(folder);
        std::error_code ec;
        // A text the draft holds beyond what was recorded for it (an offline edit waiting for its
        // flush) was never exchanged, so the removal cannot have seen it: it is kept as a copy,
        // whose entry takes it to every server, before the draft goes.
        if (fs::is_regular_file(file, ec)) {
            const auto recorded = ledger_.lastRecordedContent(entityType, entityId);
            if (recorded && readFile(file) != *recorded) {
                _keepLocalEdit(entityId, entityType, *recorded, remoteDevice);
            }
        }
        // Numbered when the name is taken there: what is already in the folder stays.
        if (fs::exists(file, ec)) ideas::moveDraft(file, folder);
    }
    record();
}

void RemoteApplier::applyPushedEntry(const json::object& entry, const std::string& senderDeviceId) {
    const std::string action = entry::text(entry, "action");
    const std::string type = entry::text(entry, "entity_type");
    const std::string id = entry::text(entry, "entity_id");
    const auto checksum = entry::optionalText(entry, "checksum");
    const auto size = entry::integer(entry, "size_bytes");
    // An entry without a time (a client's push) counts as made when it arrives.
    std::string timestamp = entry::text(entry, "timestamp");
    if (timestamp.empty()) timestamp = ledger_._nowIso();
    auto it = entry.find("metadata");
    const json::object metadata =
        entry::strictMetadata(it == entry.end() ? nullptr : &it->value(), true);
    auto record = [&] {
        return SyncLedger::ledgerMarker(ledger_.recordSyncEntry(
            action, id, type, metadata, checksum, size, senderDeviceId, timestamp));
    };
    if (type == "draft" && _applyConflictCopy(action, type, id, metadata, record)) return;
    // A local edit the sender has not seen meets the pushed edit or deletion as it would meet a
    // pulled one: edits conflict by the configured mode, a deletion leaves the edit in place.
    if (type == "draft" && (entry::isEdit(action) || action == "delete")) {
        SyncPeer sender;
        sender.deviceId = senderDeviceId;
        const auto local = ledger_.getLatestLedgerEntry(type, id);
        const Stamp incoming = Stamp::from(timestamp, senderDeviceId, checksum, metadata);
        if (local && entry::isRemoval(entry::text(*local, "action")) && entry::isEdit(action)) {
            if (_removedAfter(Stamp::of(*local), incoming)) return;
            if (const auto outranks = _editThatOutranks(*local, timestamp, senderDeviceId)) {
                json::object remote = entry;
                remote["device_id"] = senderDeviceId;
                remote["timestamp"] = timestamp;
                _resolveConflict(id, type, *outranks, sender, remote);
                return;
            }
        }
        // A deletion older than the removal recorded here changes nothing, and recorded it would
        // become the draft's latest entry: every edit arriving later would then be measured
        // against the old deletion instead of the one that removed the draft, and the draft
        // would come back on this server only (as a pulled one, it is dropped).
        if (local && entry::isRemoval(entry::text(*local, "action")) && action == "delete" &&
            entry::text(*local, "timestamp") >= timestamp) {
            return;
        }
        if (local && entry::isEdit(entry::text(*local, "action"))) {
            if (action == "delete") {
                if (!_removedAfter(incoming, Stamp::of(*local))) {
                    consoleLine(fmt::format(
                        "[SYNC] Edit-vs-delete conflict on {} — keeping local edit", id));
                    return;
                }
            } else {
                const EditMeeting meeting =
                    _meetEdit(*local, timestamp, senderDeviceId, sender, type, id, metadata);
                if (meeting == EditMeeting::conflict) {
                    json::object remote = entry;
                    remote["device_id"] = senderDeviceId;
                    remote["timestamp"] = timestamp;
                    _resolveConflict(id, type, *local, sender, remote);
                }
                if (meeting != EditMeeting::apply) return;
            }
        }
    }
    // Only draft edits and deletions touch files on this path; everything is recorded.
    if (type == "draft" && (entry::isEdit(action) || action == "delete")) {
        _applyDraftChange(action, id, type, metadata, record, senderDeviceId);
    } else {
        record();
    }
}

}  // namespace zephra
