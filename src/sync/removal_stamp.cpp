/*
 * Fills a stamp from the ledger and the file on disk, then copies it into a removal's metadata;
 * the stamp has to be taken before the removal's own entry is recorded, because that entry would
 * otherwise be read as the latest state.
 */
#include "sync/removal_stamp.h"

#include "core/fs.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/sync_ledger.h"

namespace zephra {

RemovalStamp RemovalStamp::of(SyncLedger& ledger, const std::filesystem::path& file,
                              const std::string& entityType, const std::string& entityId) {
    RemovalStamp stamp;
    const auto latest = ledger.getLatestLedgerEntry(entityType, entityId);
    if (latest) stamp.seenUntil = entry::text(*latest, "timestamp");
    stamp.seen = ledger.latestTimesByDevice(entityType, entityId);
    std::error_code ec;
    // A file that is gone or cannot be examined leaves no text to compare, so the ledger's
    // checksum stands. The error code keeps this check from throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        if (latest) stamp.checksum = entry::optionalText(*latest, "checksum");
        return stamp;
    }
    // The latest entry (by when it was recorded here) is what the file held last.
    if (latest) {
        const auto metadata = entry::parseMetadata(latest->if_contains("metadata"));
        const boost::json::value* recorded = metadata.if_contains("content");
        if (recorded && recorded->is_string() && readFile(file) == recorded->get_string()) {
            stamp.checksum = entry::optionalText(*latest, "checksum");
        }
    }
    if (!stamp.checksum) stamp.checksum = localDraftChecksum(file);
    return stamp;
}

void RemovalStamp::writeInto(boost::json::object& metadata) const {
    // An absent time leaves the key out rather than writing null.
    if (seenUntil) metadata["seen_until"] = *seenUntil;
    if (!seen.empty()) {
        boost::json::object devices;
        for (const auto& [device, time] : seen) devices[device] = time;
        metadata["seen"] = std::move(devices);
    }
}

}  // namespace zephra
