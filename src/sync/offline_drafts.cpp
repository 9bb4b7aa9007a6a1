#include "sync/offline_drafts.h"

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "ideas/draft_operations.h"
#include "ideas/idea_store.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/removal_stamp.h"
#include "sync/sync_ledger.h"

namespace zephra::sync {

namespace fs = std::filesystem;

namespace {

// The offline row's metadata member that keeps a deletion's checksum until the flush.
constexpr std::string_view kRemovedChecksum = "_removed_checksum";

}  // namespace

OfflineDrafts::OfflineDrafts(SyncLedger& ledger, const ideas::IdeaStore& store)
    : ledger_(ledger), store_(store) {}

void OfflineDrafts::save(const std::string& action, const std::string& content,
                         const std::string& entityId, const std::optional<json::object>& metadata) {
    const auto target = entityId.empty() ? std::nullopt : confineTo(store_.draftsDir(), entityId);
    if (!target) {
        throw std::invalid_argument(fmt::format("Path outside the drafts folder: '{}'", entityId));
    }
    fs::create_directories(store_.draftsDir());
    std::optional<json::object> stored = metadata;
    if (action == "create" || action == "update") {
        writeFileAtomic(*target, content);
    } else if (action == "delete") {
        std::error_code ec;
        if (fs::exists(*target, ec)) {
            // What this server had seen of the draft travels with the deletion, so that a
            // server holding the latest edit knows the deletion was made after it.
            const RemovalStamp stamp = RemovalStamp::of(ledger_, *target, "draft", entityId);
            if (!stored) stored = json::object{};
            stamp.writeInto(*stored);
            if (stamp.checksum) (*stored)[kRemovedChecksum] = *stamp.checksum;
            // Moved here, not through the store: the edit enters the ledger once, from its own
            // row at the flush, not also as a local edit of the routes.
            ideas::moveDraft(*target, store_.trashDir());
        }
    }
    const std::optional<std::string> text =
        action == "delete" ? std::nullopt : std::optional<std::string>(content);
    ledger_.saveOfflineDraft(action, text, entityId, stored);
    consoleLine(fmt::format("[SYNC] Offline draft saved: {} {}", action, entityId));
}

std::int64_t OfflineDrafts::pending() {
    return ledger_.unflushedDraftCount();
}

int OfflineDrafts::flush(SyncLedger& ledger) {
    const auto rows = ledger.getUnflushedOfflineDrafts();
    if (rows.empty()) return 0;
    int flushed = 0;
    for (const auto& row : rows) {
        const std::string entityId = entry::text(row, "entity_id");
        const std::string action = entry::text(row, "action", "update");
        const std::string entityType = entry::text(row, "entity_type", "draft");
        json::object metadata = entry::strictMetadata(row.if_contains("metadata"), true);
        const auto content = entry::optionalText(row, "content");
        if (content) metadata["content"] = *content;
        std::optional<std::string> checksum;
        std::optional<std::int64_t> size;
        std::optional<std::string> current;
        // A deletion carries the checksum of the text it removed, kept aside when it was saved.
        if (const json::value* removed = metadata.if_contains(kRemovedChecksum)) {
            if (removed->is_string()) checksum = std::string(removed->get_string());
            metadata.erase(kRemovedChecksum);
        }
        if (const auto file = confineTo(store_.draftsDir(), entityId)) {
            std::error_code ec;
            if (!entityId.empty() && fs::is_regular_file(*file, ec)) {
                checksum = localDraftChecksum(*file);
                size = static_cast<std::int64_t>(fs::file_size(*file));
                current = readFile(*file);
            }
        }
        // The edit is dated when it was made, not when a peer was first reached: the edits and
        // deletions recorded since then stay after it. An edit the draft no longer holds, or a
        // deletion of a draft that is back, was overtaken while it waited (by a later edit here,
        // which has its own entry, or by a peer's text, which kept this one as a conflict copy):
        // sending it now would carry an old text as the newest.
        const bool edit = action == "create" || action == "update";
        bool overtaken = (edit && current != content) || (action == "delete" && current);
        // Already in the ledger as the draft's latest text (recorded as a change of the folder
        // while the row waited): a second entry of the same edit with another time would meet
        // the first as a conflict elsewhere.
        if (edit && !overtaken) {
            if (const auto latest = ledger.getLatestLedgerEntry(entityType, entityId)) {
                const json::object seen = entry::parseMetadata(latest->if_contains("metadata"));
                overtaken = entry::optionalText(seen, "content") == content;
            }
        }
        // The entry and the flushed mark land together: a crash between them would otherwise
        // write the same edit into the ledger twice.
        auto transaction = ledger.transaction();
        if (!overtaken) {
            ledger.recordSyncEntry(action, entityId, entityType, metadata, checksum, size,
                                   std::nullopt, entry::optionalText(row, "created_at"));
        }
        ledger.markOfflineDraftFlushed(entry::integer(row, "id").value_or(0));
        transaction.commit();
        if (overtaken) {
            consoleLine(fmt::format("[SYNC] Offline draft {} {} was overtaken by a later change",
                                    action, entityId));
        } else {
            ++flushed;
        }
    }
    consoleLine(fmt::format("[SYNC] Flushed {} offline draft(s) to sync ledger", flushed));
    return flushed;
}

}  // namespace zephra::sync
