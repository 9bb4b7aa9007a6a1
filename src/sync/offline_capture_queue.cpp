/*
 * Captures pass from queue() through the array items_ to SyncLedger::recordChange in flush(). The
 * array is what the methods work on; the JSON file mirrors it and is read back by load(), and
 * trouble with that file is logged, not thrown. queue() leaves the drafts folder alone: writing
 * the text is the separate step writeDraftContent(). holdsDraftText() knows a text only while its
 * capture is still in items_.
 */
#include "sync/offline_capture_queue.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/log.h"
#include "ideas/idea_store.h"
#include "sync/entry_fields.h"
#include "sync/sync_ledger.h"

namespace zephra::sync {

namespace fs = std::filesystem;

namespace {

// DRAFTS/name, or an error when the name would leave the folder.
fs::path draftTarget(const ideas::IdeaStore& store, const std::string& name) {
    // An empty name takes the same error path as one that leaves the folder, so both callers stop
    // before a file is touched.
    auto target = name.empty() ? std::nullopt : confineTo(store.draftsDir(), name);
    if (!target)
        throw std::invalid_argument(fmt::format("Path outside the drafts folder: '{}'", name));
    return *target;
}

// The content member of a draft capture: nothing when there is none; an error when not text.
std::optional<std::string> draftContent(const json::object& capture) {
    // A capture without entity_type counts as a draft, the same default flush() uses.
    if (entry::text(capture, "entity_type", "draft") != "draft") return std::nullopt;
    const json::value* metadata = capture.if_contains("metadata");
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const json::value* content = metadata->as_object().if_contains("content");
    if (!content) return std::nullopt;
    if (!content->is_string()) throw std::invalid_argument("metadata.content is not text");
    return std::string(content->as_string());
}

// A member of the capture as stored, for log lines.
std::string shown(const json::object& capture, std::string_view key) {
    // Takes a value of any type without throwing, because flush() calls it while handling an error
    // that a mistyped member may have caused.
    const json::value* v = capture.if_contains(key);
    if (!v) return "null";
    return v->is_string() ? std::string(v->as_string()) : toJson(*v);
}

}  // namespace

// The store is kept by reference and must outlive the queue. load() needs it to find the file, so
// it runs once the members are set.
OfflineCaptureQueue::OfflineCaptureQueue(const ideas::IdeaStore& store, std::string deviceId,
                                         NowFunction now)
    : store_(store),
      deviceId_(std::move(deviceId)),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {
    load();
}

fs::path OfflineCaptureQueue::filePath() const {
    return store_.dataDir() / std::string(kFileName);
}

void OfflineCaptureQueue::load() {
    items_.clear();
    std::error_code ec;
    if (!fs::exists(filePath(), ec)) return;
    try {
        const json::value value = parseJson(readTextFile(filePath()));
        for (const auto& element : value.as_array()) items_.push_back(element.as_object());
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to load offline queue: {}", e.what()));
    }
}

// A failed save is only logged. The captures stay in items_, and the next save writes the whole
// array again.
void OfflineCaptureQueue::_save() const {
    try {
        writeJsonFile(filePath(), items_);
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] Failed to save offline queue: {}", e.what()));
    }
}

std::size_t OfflineCaptureQueue::queue(json::object capture) {
    capture["queued_at"] = isoUtcMillis(now_());
    capture["device_id"] = deviceId_;
    items_.push_back(std::move(capture));
    _save();
    consoleLine(fmt::format("[OK] Offline capture queued ({} pending)", items_.size()));
    return items_.size();
}

void OfflineCaptureQueue::writeDraftContent(const json::object& capture) const {
    // Only a text is written; a capture with content of another type is queued as it came
    // (its flush then fails and is retried until dropped).
    const json::value* metadata = capture.if_contains("metadata");
    const json::value* member =
        metadata && metadata->is_object() ? metadata->get_object().if_contains("content") : nullptr;
    if (!member || !member->is_string()) return;
    // draftContent() also looks at entity_type, so a text in a capture that is not a draft writes
    // no file.
    const auto content = draftContent(capture);
    if (!content) return;
    const fs::path target = draftTarget(store_, entry::text(capture, "entity_id"));
    fs::create_directories(store_.draftsDir());
    writeFileAtomic(target, *content);
}

// Goes through the whole queue, not just the newest capture: with 'a' and then 'b' queued for one
// draft, both texts give true.
bool OfflineCaptureQueue::holdsDraftText(const std::string& entityId,
                                         const std::string& text) const {
    for (const auto& item : items_) {
        const json::object* capture = item.if_object();
        if (!capture) continue;
        const json::value* id = capture->if_contains("entity_id");
        const json::value* metadata = capture->if_contains("metadata");
        if (!id || !id->is_string() || id->get_string() != entityId || !metadata ||
            !metadata->is_object()) {
            continue;
        }
        const json::value* content = metadata->get_object().if_contains("content");
        if (content && content->is_string() && content->get_string() == text) return true;
    }
    return false;
}

// Works through a copy of items_ and gathers the captures to retry in kept, in their old order;
// items_ is replaced only at the end. If the second of three captures fails for the first time,
// two are recorded, one is kept with _fail_count 1, and 2 is returned.
int OfflineCaptureQueue::flush(SyncLedger& ledger) {
    if (items_.empty()) return 0;
    json::array kept;
    int flushed = 0;
    int failed = 0;
    for (const auto& element : json::array(items_)) {
        json::object capture = element.as_object();
        try {
            const std::string type = entry::text(capture, "entity_type", "draft");
            const std::string id = entry::text(capture, "entity_id");
            const std::string action = entry::text(capture, "action", "create");
            json::object metadata;
            if (const json::value* m = capture.if_contains("metadata"); m && m->is_object()) {
                metadata = m->as_object();
            }
            // The capture route wrote the text when it was queued; writing it again here would
            // undo edits made since. Only a draft that is missing (a capture from the queue file
            // alone, or a deleted file) gets the captured text.
            if (const auto content = draftContent(capture)) {
                const fs::path target = draftTarget(store_, id);
                std::error_code ec;
                if (!fs::exists(target, ec)) {
                    fs::create_directories(store_.draftsDir());
                    writeFileAtomic(target, *content);
                }
            }
            // Recording comes after the file step, so a capture whose missing draft cannot be
            // written throws before it reaches the ledger.
            ledger.recordChange(action, type, id, metadata);
            ++flushed;
        } catch (const std::exception& e) {
            // The count is stored in the capture itself and so goes into the queue file and
            // outlasts a restart; a missing or non-integer count starts at 0. A capture that has
            // failed four times gets 5 here, 5 < kMaxAttempts is false, and it is dropped.
            const json::value* before = capture.if_contains("_fail_count");
            const std::int64_t count = (before && before->is_int64() ? before->get_int64() : 0) + 1;
            capture["_fail_count"] = count;
            capture["_last_error"] = e.what();
            if (count < kMaxAttempts) {
                consoleLine(
                    fmt::format("[--] Offline queue: failed to flush {}/{} (attempt {}/{}): {}",
                                shown(capture, "entity_type"), shown(capture, "entity_id"), count,
                                kMaxAttempts, e.what()));
                // Moved only after the log line, which still reads the capture.
                kept.push_back(std::move(capture));
                ++failed;
            } else {
                consoleLine(fmt::format(
                    "[!!] Dead-lettered offline capture: {}/{} (failed {}x: {})",
                    shown(capture, "entity_type"), shown(capture, "entity_id"), count, e.what()));
            }
        }
    }
    items_ = std::move(kept);
    _save();
    if (flushed > 0) {
        consoleLine(fmt::format("[OK] Flushed {} offline capture(s) to sync ledger", flushed));
    }
    if (failed > 0) {
        consoleLine(fmt::format("[--] {} offline capture(s) failed, will retry", failed));
    }
    return flushed;
}

}  // namespace zephra::sync
