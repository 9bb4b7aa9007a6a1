#include "sync/folder_edits.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/folder_watch.h"
#include "core/fs.h"
#include "core/log.h"
#include "sync/entry_fields.h"
#include "sync/local_checksum.h"
#include "sync/removal_stamp.h"
#include "sync/sync_ledger.h"

namespace zephra {

namespace {

constexpr std::string_view kTemplateName = "000_TEMPLATE.md";

// The text the entry carries, when it carries one.
std::optional<std::string> contentOf(const json::object& entry) {
    const json::object metadata = entry::parseMetadata(entry.if_contains("metadata"));
    const json::value* content = metadata.if_contains("content");
    if (!content || !content->is_string()) return std::nullopt;
    return std::string(content->get_string());
}

}  // namespace

FolderEdits::FolderEdits(SyncLedger& ledger, SyncFolders folders, QueuedText queued,
                         bool useNotices)
    : ledger_(ledger),
      folders_(std::move(folders)),
      queued_(std::move(queued)),
      useNotices_(useNotices) {}

FolderEdits::~FolderEdits() = default;

bool FolderEdits::isDraftName(const std::string& name) {
    // Hidden files are the server's staged writes and editors' temporary files; other programs'
    // temporary names ("x.md~", "x.md.tmp", ".x.md.swp") do not end in ".md".
    return name.size() > 3 && name.front() != '.' && name.compare(name.size() - 3, 3, ".md") == 0 &&
           name != kTemplateName;
}

FolderEdits::Look FolderEdits::_look(const std::string& name) const {
    struct stat st {};
    const fs::path file = folders_.drafts / name;
    Look look;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return look;
    look.present = true;
    look.inode = st.st_ino;
    look.size = st.st_size;
    look.changedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A rename over the file keeps the time of the text but changes the change time.
    const std::int64_t ctime =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    look.changedNs = std::max(look.changedNs, ctime);
    return look;
}

void FolderEdits::_watch() {
    if (!useNotices_ || watchId_ >= 0) return;
    if (!watch_) watch_ = std::make_unique<FolderWatch>();
    if (!watch_->valid()) return;
    std::error_code ec;
    if (!fs::is_directory(folders_.drafts, ec)) return;
    watchId_ = watch_->add(folders_.drafts.string(), [this](const FolderEvent& event) {
        if (event.overflow || event.folderGone) {
            sweepNeeded_ = true;
            if (event.folderGone) watchId_ = -1;
            return;
        }
        if (!event.isFolder && !event.name.empty()) noticed_.emplace(event.name);
    });
    // Whatever changed before the watch was set is found by one sweep.
    sweepNeeded_ = true;
}

void FolderEdits::start(SteadyTime now, bool record) {
    if (!record) {
        paused_ = true;
        return;
    }
    _watch();
    _takeAsItIs(now);
}

void FolderEdits::_takeAsItIs(SteadyTime now) {
    if (watch_ && watchId_ >= 0) watch_->drain();
    noticed_.clear();
    pending_.clear();
    known_.clear();
    _sweep(now);
    sweepNeeded_ = false;
    for (const auto& [name, pending] : pending_) {
        if (pending.look.present) known_[name] = pending.look;
    }
    pending_.clear();
}

void FolderEdits::_notice(const std::string& name, SteadyTime now) {
    if (!isDraftName(name)) return;
    const Look look = _look(name);
    auto it = pending_.find(name);
    if (it == pending_.end()) {
        const auto known = known_.find(name);
        const Look before = known == known_.end() ? Look{} : known->second;
        if (look == before) return;
        pending_[name] = {now, look};
    } else if (!(it->second.look == look)) {
        it->second = {now, look};
    }
}

void FolderEdits::_sweep(SteadyTime now) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folders_.drafts, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    for (const auto& [name, look] : known_) names.insert(name);
    for (const auto& name : names) _notice(name, now);
}

std::size_t FolderEdits::tick(SteadyTime now, bool record) {
    // While nothing is recorded the folder is not followed (no watch is held); once recording
    // starts again, the folder is taken as it is then.
    if (!record) {
        if (!paused_) {
            watch_.reset();
            watchId_ = -1;
            noticed_.clear();
            pending_.clear();
            paused_ = true;
        }
        return 0;
    }
    _watch();
    if (paused_) {
        paused_ = false;
        _takeAsItIs(now);
        return 0;
    }
    if (watch_ && watchId_ >= 0) watch_->drain();
    for (const auto& name : noticed_) _notice(name, now);
    noticed_.clear();
    // Pending names are looked at again: a file still being written keeps moving its time.
    for (auto& [name, pending] : pending_) {
        const Look look = _look(name);
        if (!(look == pending.look)) pending = {now, look};
    }
    if (watchId_ < 0 || sweepNeeded_) {
        sweepNeeded_ = false;
        _sweep(now);
    }
    std::size_t recorded = 0;
    std::vector<std::string> settled;
    for (const auto& [name, pending] : pending_) {
        if (now - pending.since >= kQuiet) settled.push_back(name);
    }
    if (settled.empty()) return 0;
    auto tx = ledger_.transaction();
    for (const auto& name : settled) {
        const Look look = pending_[name].look;
        pending_.erase(name);
        try {
            recorded += _settle(name);
        } catch (const std::exception& e) {
            consoleLine(fmt::format("[--] Failed to record folder edit of {}: {}", name, e.what()));
        }
        if (look.present) {
            known_[name] = look;
        } else {
            known_.erase(name);
        }
    }
    tx.commit();
    return recorded;
}

bool FolderEdits::_offlineDraftExplains(const std::string& name,
                                        const std::optional<std::string>& text) {
    for (const auto& row : ledger_.getUnflushedOfflineDrafts()) {
        if (entry::text(row, "entity_id") != name) continue;
        const auto content = entry::optionalText(row, "content");
        const std::string action = entry::text(row, "action");
        if (text && content && *content == *text) return true;
        if (!text && action == "delete") return true;
    }
    return false;
}

std::size_t FolderEdits::_settle(const std::string& name) {
    const fs::path file = folders_.drafts / name;
    const auto latest = ledger_.getLatestLedgerEntry("draft", name);
    const bool latestIsEdit = latest && entry::isEdit(entry::text(*latest, "action"));
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        const std::string text = readFile(file);
        // The text the ledger last wrote or recorded here: the latest entry's (by when it was
        // recorded, not by its time, which may be older: an edit of another device applied
        // after a newer one), or the change log's newest.
        if (latestIsEdit &&
            (contentOf(*latest) == text || ledger_.lastRecordedContent("draft", name) == text)) {
            return 0;
        }
        if (_offlineDraftExplains(name, text) || (queued_ && queued_(name, text))) return 0;
        const std::string action = latestIsEdit ? "update" : "create";
        ledger_.recordSyncEntry(action, name, "draft", {{"content", text}},
                                localDraftChecksum(file), static_cast<std::int64_t>(text.size()));
        return 1;
    }
    // Gone: a removal only of a draft the ledger holds as present.
    if (!latestIsEdit || _offlineDraftExplains(name, std::nullopt)) return 0;
    std::size_t recorded = 0;
    const fs::path archived = folders_.archive / name;
    const fs::path trashed = folders_.trash / name;
    const bool toArchive = fs::is_regular_file(archived, ec) && !fs::is_regular_file(trashed, ec);
    // The text it held when it went away is recorded first when the ledger never had it, so
    // that the trash of every server gets it.
    const fs::path moved = toArchive ? archived : trashed;
    if (fs::is_regular_file(moved, ec)) {
        const std::string text = readFile(moved);
        if (contentOf(*latest) != text) {
            ledger_.recordSyncEntry("update", name, "draft", {{"content", text}},
                                    localDraftChecksum(moved),
                                    static_cast<std::int64_t>(text.size()));
            ++recorded;
        }
    }
    const RemovalStamp stamp = RemovalStamp::of(ledger_, file, "draft", name);
    json::object metadata;
    stamp.writeInto(metadata);
    ledger_.recordSyncEntry(toArchive ? "archive" : "delete", name, "draft", metadata,
                            stamp.checksum);
    return recorded + 1;
}

}  // namespace zephra
