/*
 * Keeps a search index in step with the files of some folders by comparing file states and reading
 * again only what differs. A listing of the folders is merged against the remembered files, and
 * each new, changed or vanished name goes into a queue; notices about single files go into the
 * same queue. A step takes a batch from it, reads and writes the files in one index transaction,
 * and only after the commit records the new states in memory. A listing never removes a file by
 * itself: the later attempt to read it decides that. A failed batch is queued again and the error
 * passed on.
 */
#include "search/search_indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "ideas/draft_listing.h"

namespace zephra::search {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Follows symbolic links, so for a link this is the state of its target; nothing when the path is
// missing or cannot be examined.
std::optional<ideas::FileState> stateOf(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ideas::FileState::of(st);
}

// Reads a file whole with its state before and after; nothing when it cannot be read or is no
// regular file.
struct Reading {
    std::string text;
    ideas::FileState before;
    ideas::FileState after;
};
// Both states come from the open descriptor, so they describe the very file that was read even if
// the path is replaced meanwhile. The caller compares them to notice a write during the reading.
std::optional<Reading> readWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Reading r;
    r.before = ideas::FileState::of(st);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came: try again rather than report the
            // file as unreadable.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        r.text.append(buffer, static_cast<std::size_t>(n));
    }
    if (::fstat(fd, &st) != 0) return std::nullopt;
    r.after = ideas::FileState::of(st);
    return r;
}

}  // namespace

// Starts from what the index already holds, so the first scan queues only files that differ from
// it or were stored as untrusted. Nothing is queued or read from the folders here.
SearchIndexer::SearchIndexer(SearchIndex& index, std::vector<Folder> folders,
                             std::chrono::nanoseconds trustMargin)
    : index_(index),
      folders_(std::move(folders)),
      seen_(folders_.size()),
      trustMargin_(trustMargin) {
    for (StoredFile& file : index_.storedFiles()) {
        known_[{file.kind, std::move(file.name)}] = {file.state, file.trusted, false};
    }
}

// Keeps a file in the queue at most once: three notices before the next step cost one reading. An
// unknown key gets an entry in known_ here, which applyBatch erases again if the file turns out
// not to exist.
void SearchIndexer::enqueue(const Key& key) {
    Known& known = known_[key];
    if (known.queued) return;
    known.queued = true;
    queue_.push_back(key);
}

void SearchIndexer::touch(DocKind kind, const std::string& name) {
    // Only names of files directly in the folder: a name from a request never leads elsewhere.
    if (name.find('/') != std::string::npos || !ideas::isListedName(name)) return;
    if (kind == DocKind::Draft && name == ideas::kTemplateFileName) return;
    enqueue({kind, name});
}

void SearchIndexer::scan() {
    apply(list(folders_));
}

// Works only on its arguments and touches no member; apply() brings the result into the indexer's
// state.
SearchIndexer::Listing SearchIndexer::list(const std::vector<Folder>& folders) {
    Listing listing;
    // Both clocks are read before any folder: the steady one orders listings among themselves, the
    // wall clock is compared with file times.
    listing.taken = std::chrono::steady_clock::now();
    listing.startNs = ideas::wallClockNs();
    for (const Folder& folder : folders) {
        FolderListing& out = listing.folders.emplace_back();
        // Taken before the entries are read, so a change to the folder during the listing leaves
        // an older state here and needsScan() sees the difference.
        const auto dirState = stateOf(folder.dir);
        if (!dirState) continue;
        out.present = true;
        out.state = *dirState;
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.dir.c_str()));
        const int dirFd = dir ? ::dirfd(dir.get()) : -1;
        while (dir) {
            const dirent* entry = ::readdir(dir.get());
            if (!entry) break;
            std::string name = entry->d_name;
            if (!ideas::isListedName(name)) continue;
            if (folder.kind == DocKind::Draft && name == ideas::kTemplateFileName) continue;
            struct stat st;
            if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            // The entry type is not a plain file, or the file system did not tell it: a second
            // look, at the entry itself, finds out whether it is a link. Links are kept apart
            // because a change to the target does not alter the folder's state.
            if (entry->d_type != DT_REG) {
                struct stat own;
                if (::fstatat(dirFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(own.st_mode)) {
                    out.links.push_back(name);
                }
            }
            out.files.emplace_back(std::move(name), ideas::FileState::of(st));
        }
        std::sort(out.files.begin(), out.files.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return listing;
}

// Returns false and changes nothing when a later listing was already applied or the folders do not
// match in number. A listing taken at second 5 that arrives after one taken at second 7 is
// dropped, so old states never overwrite newer ones.
bool SearchIndexer::apply(const Listing& listing) {
    if (listing.taken < lastScan_ || listing.folders.size() != folders_.size()) return false;
    lastScan_ = listing.taken;
    sweepWanted_ = false;
    links_.clear();
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        for (const std::string& name : listing.folders[i].links) {
            links_.emplace_back(folders_[i].kind, name);
        }
    }
    // Collected first and queued after the walk, since enqueue() adds entries to known_.
    std::vector<Key> changed;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const DocKind kind = folders_[i].kind;
        const FolderListing& folder = listing.folders[i];
        // An absent folder gets the same default state that needsScan() uses for it, so its
        // absence alone does not look like a change each time.
        seen_[i].state = folder.present ? folder.state : ideas::FileState{};
        seen_[i].settled =
            folder.present && folder.state.settledBefore(listing.startNs, trustMargin_);
        // Both sides in name order: one walk finds the new, the changed and the gone.
        auto known = known_.lower_bound({kind, std::string()});
        auto isKnown = [&] { return known != known_.end() && known->first.first == kind; };
        // Example: known a, b, d and listed b, c. Before b, a is passed over and queued as gone; b
        // is compared by state; c is queued as new; d is left for the loop below, also gone.
        for (const auto& [name, state] : folder.files) {
            for (; isKnown() && known->first.second < name; ++known)
                changed.push_back(known->first);
            if (isKnown() && known->first.second == name) {
                if (!known->second.trusted || known->second.state != state) {
                    changed.push_back(known->first);
                }
                ++known;
            } else {
                changed.emplace_back(kind, name);
            }
        }
        for (; isKnown(); ++known) changed.push_back(known->first);
    }
    for (const Key& key : changed) enqueue(key);
    return true;
}

// Looks at each link's target directly and queues those whose target changed, vanished or was not
// trusted. Files already queued are left alone, as they will be read anyway.
void SearchIndexer::checkLinks() {
    for (const Key& key : links_) {
        const fs::path* dir = nullptr;
        for (const Folder& f : folders_) {
            if (f.kind == key.first) dir = &f.dir;
        }
        if (!dir) continue;
        const auto state = stateOf(*dir / key.second);
        auto known = known_.find(key);
        if (known == known_.end() || known->second.queued) {
            if (state && known == known_.end()) enqueue(key);
            continue;
        }
        if (!state || *state != known->second.state || !known->second.trusted) enqueue(key);
    }
}

bool SearchIndexer::needsScan() const {
    // A folder whose state changed is scanned at once. One seen too close to its last change to
    // trust its times (a second change in the same clock tick would not show) is scanned again,
    // but at most every kUnsettledRescan, so searches in a burst of writes do not each pay for it.
    bool unsettled = false;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const auto state = stateOf(folders_[i].dir).value_or(ideas::FileState{});
        if (state != seen_[i].state) return true;
        unsettled = unsettled || !seen_[i].settled;
    }
    return unsettled && std::chrono::steady_clock::now() - lastScan_ >= kUnsettledRescan;
}

// Handles at most budget files; the rest stay queued for later calls.
void SearchIndexer::catchUp(std::size_t budget) {
    if (needsScan()) scan();
    step(budget);
}

// Returns how many files were taken, 0 when nothing was waiting. On failure the batch is queued
// again before the exception goes on to the caller.
std::size_t SearchIndexer::step(std::size_t budget) {
    std::vector<BatchItem> batch = takeBatch(budget);
    if (batch.empty()) return 0;
    try {
        applyBatch(indexBatch(index_, folders_, batch, trustMargin_));
    } catch (...) {
        batchFailed(batch);
        throw;
    }
    return batch.size();
}

std::vector<SearchIndexer::BatchItem> SearchIndexer::takeBatch(std::size_t budget) {
    std::vector<BatchItem> batch;
    while (!queue_.empty() && batch.size() < budget) {
        Key key = std::move(queue_.front());
        queue_.pop_front();
        auto known = known_.find(key);
        if (known == known_.end()) continue;
        // Cleared before the file is read, so a notice arriving during the reading queues it once
        // more and the newer change is not lost.
        known->second.queued = false;
        BatchItem item{key.first, key.second, {}};
        if (comments_) item.comments = comments_(key.first, key.second);
        batch.push_back(std::move(item));
    }
    return batch;
}

void SearchIndexer::applyBatch(const std::vector<BatchResult>& results) {
    for (const BatchResult& r : results) {
        auto known = known_.find({r.kind, r.name});
        if (known == known_.end()) continue;
        if (r.gone) {
            // Queued again meanwhile (a notice): kept for that.
            if (known->second.queued) {
                known->second.state = {};
                known->second.trusted = false;
            } else {
                known_.erase(known);
            }
            continue;
        }
        known->second.state = r.state;
        known->second.trusted = r.trusted;
    }
    // Counts each file handled, including those gone or not valid text.
    filesIndexed_ += results.size();
}

void SearchIndexer::batchFailed(const std::vector<BatchItem>& batch) {
    // Rolled back: nothing read in this step stands, so the next scan queues every file again
    // rather than trusting what was read here.
    for (auto& entry : known_) entry.second.trusted = false;
    for (const BatchItem& item : batch) enqueue({item.kind, item.name});
    sweepWanted_ = true;
}

void SearchIndexer::noticed(DocKind kind, std::string_view name) {
    if (name.empty() || !ideas::isListedName(name)) return;
    if (kind == DocKind::Draft && name == ideas::kTemplateFileName) return;
    enqueue({kind, std::string(name)});
}

// Uses only its arguments and leaves the indexer's members alone; the results reach known_ through
// applyBatch(). They are returned only after the commit, so the remembered states do not run ahead
// of the index.
std::vector<SearchIndexer::BatchResult> SearchIndexer::indexBatch(
    SearchIndex& index, const std::vector<Folder>& folders, const std::vector<BatchItem>& batch,
    std::chrono::nanoseconds trustMargin) {
    std::vector<BatchResult> results;
    if (batch.empty()) return results;
    results.reserve(batch.size());
    // Taken once, before the first reading, so every file in the batch is judged against a moment
    // no later than its own reading.
    const std::int64_t startNs = ideas::wallClockNs();
    auto folderOf = [&](DocKind kind) -> const fs::path* {
        for (const Folder& f : folders) {
            if (f.kind == kind) return &f.dir;
        }
        return nullptr;
    };
    index.begin();
    try {
        for (const BatchItem& item : batch) {
            BatchResult& r = results.emplace_back();
            r.kind = item.kind;
            r.name = item.name;
            const fs::path* dir = folderOf(item.kind);
            std::optional<Reading> reading;
            if (dir) reading = readWhole(*dir / item.name);
            // Missing, unreadable and not a regular file are treated alike: the row is removed and
            // applyBatch() forgets the file.
            if (!reading) {
                r.gone = true;
                index.remove(item.kind, item.name);
                continue;
            }
            r.state = reading->before;
            // Trusted only if the file did not change while it was read and its last change was
            // long enough before the batch began. Otherwise the next applied listing queues it
            // again even if its state looks the same.
            r.trusted = reading->after == reading->before &&
                        reading->before.settledBefore(startNs, trustMargin);
            if (!isValidUtf8(reading->text)) {
                // Not text: out of the index until the file changes.
                index.remove(item.kind, item.name);
                // The result keeps its state and is not marked gone, so while the file stays the
                // same and trusted, scans do not queue it again.
                continue;
            }
            DocumentFields fields = documentFields(item.name, reading->text);
            fields.comments = item.comments;
            index.put({item.kind, item.name, r.state, r.trusted}, fields);
        }
        index.commit();
    } catch (...) {
        // An error from the rollback is swallowed so that the caller gets the one that made the
        // batch fail.
        try {
            index.rollback();
        } catch (const std::exception&) {
        }
        throw;
    }
    return results;
}

}  // namespace zephra::search
