/*
 * Keeps the search index in step with the folders, reading again only the files whose state
 * differs from what was last read or whose last reading could not be relied on. Scans and touches
 * put keys on one queue, and step drains it in batches, one index transaction each. known_ joins
 * the two halves: it holds the state each file was read at, whether that reading is trusted, and
 * whether the file is already queued.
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
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        r.text.append(buffer, static_cast<std::size_t>(n));
    }
    // Taken on the same descriptor as the first state: a write during the reads shows as a
    // difference, and indexOne then leaves the reading untrusted.
    if (::fstat(fd, &st) != 0) return std::nullopt;
    r.after = ideas::FileState::of(st);
    return r;
}

}  // namespace

// Starts from the rows already in the index, so the first scan queues only what is new, changed,
// gone or untrusted; over an empty index it queues every listed file. seen_ takes its size from
// folders_ and must stay declared after it.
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

const fs::path* SearchIndexer::folderOf(DocKind kind) const {
    for (const Folder& f : folders_) {
        if (f.kind == kind) return &f.dir;
    }
    return nullptr;
}

// A name not seen before gets its known_ entry here. A key whose flag is set is not added again
// until indexOne has cleared it.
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

SearchIndexer::Listing SearchIndexer::list(const std::vector<Folder>& folders) {
    Listing listing;
    listing.taken = std::chrono::steady_clock::now();
    listing.startNs = ideas::wallClockNs();
    for (const Folder& folder : folders) {
        FolderListing& out = listing.folders.emplace_back();
        // The folder's state is taken before its entries are read: a name added meanwhile gives
        // the folder a newer state than the one kept, and needsScan sees the difference. Taken
        // afterwards, it could hide an entry the loop missed.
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
            out.files.emplace_back(std::move(name), ideas::FileState::of(st));
        }
        std::sort(out.files.begin(), out.files.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return listing;
}

bool SearchIndexer::apply(const Listing& listing) {
    // Folders are matched by position, so the counts must agree. A listing taken before the last
    // one applied is dropped, as it would bring back an older view.
    if (listing.taken < lastScan_ || listing.folders.size() != folders_.size()) return false;
    lastScan_ = listing.taken;
    std::vector<Key> changed;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const DocKind kind = folders_[i].kind;
        const FolderListing& folder = listing.folders[i];
        seen_[i].state = folder.present ? folder.state : ideas::FileState{};
        seen_[i].settled =
            folder.present && folder.state.settledBefore(listing.startNs, trustMargin_);
        // Both sides in name order: one walk finds the new, the changed and the gone.
        auto known = known_.lower_bound({kind, std::string()});
        auto isKnown = [&] { return known != known_.end() && known->first.first == kind; };
        // With a and c known and b and c listed, b first passes a, which is queued as gone, then
        // stops at c and is queued as new; c then meets c and is queued only if its state differs
        // or was not trusted.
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
        // Being gone from the listing only queues a file; indexOne removes it if it cannot be
        // read. A missing folder lists nothing, so all its known names end up here.
        for (; isKnown(); ++known) changed.push_back(known->first);
    }
    for (const Key& key : changed) enqueue(key);
    return true;
}

bool SearchIndexer::needsScan() const {
    // A folder whose state changed is scanned at once. One seen too close to its last change to
    // trust its times (a second change in the same clock tick would not show) is scanned again,
    // but at most every kUnsettledRescan, so searches in a burst of writes do not each pay for it.
    bool unsettled = false;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        // A missing folder gives the empty state here as in apply, so it does not look changed on
        // every call; it is never settled, though, so the timed rescan still covers it.
        const auto state = stateOf(folders_[i].dir).value_or(ideas::FileState{});
        if (state != seen_[i].state) return true;
        unsettled = unsettled || !seen_[i].settled;
    }
    return unsettled && std::chrono::steady_clock::now() - lastScan_ >= kUnsettledRescan;
}

void SearchIndexer::catchUp(std::size_t budget) {
    if (needsScan()) scan();
    step(budget);
}

// Five queued files and a budget of 2 give 2, 2, 1 and then 0 over four calls; removals count as
// well.
std::size_t SearchIndexer::step(std::size_t budget) {
    if (queue_.empty() || budget == 0) return 0;
    const std::int64_t startNs = ideas::wallClockNs();
    std::size_t done = 0;
    index_.begin();
    try {
        while (!queue_.empty() && done < budget) {
            indexOne(queue_.front(), startNs);
            queue_.pop_front();
            ++done;
        }
        index_.commit();
    } catch (...) {
        // Rolled back: nothing read in this step stands, so the next scan queues every file
        // again rather than trusting what was read here.
        try {
            // SQLite ends the transaction itself after some errors, and ROLLBACK then fails; that
            // failure is swallowed so that the first exception is the one passed on.
            index_.rollback();
        } catch (const std::exception&) {
        }
        for (auto& entry : known_) entry.second.trusted = false;
        throw;
    }
    filesIndexed_ += done;
    return done;
}

void SearchIndexer::indexOne(const Key& key, std::int64_t startNs) {
    const fs::path* dir = folderOf(key.first);
    auto known = known_.find(key);
    if (known == known_.end()) return;
    known->second.queued = false;
    std::optional<Reading> reading;
    if (dir) reading = readWhole(*dir / key.second);
    if (!reading) {
        index_.remove(key.first, key.second);
        known_.erase(known);
        return;
    }
    known->second.state = reading->before;
    known->second.trusted =
        reading->after == reading->before && reading->before.settledBefore(startNs, trustMargin_);
    if (!isValidUtf8(reading->text)) {
        // Not text: out of the index until the file changes.
        index_.remove(key.first, key.second);
        // The known_ entry stays, so scans pass over the file once its reading is trusted. It has
        // no row in the index, so a new indexer reads it again.
        return;
    }
    DocumentFields fields = documentFields(key.second, reading->text);
    // Scans compare only file states, so a changed comment that leaves the file alone needs a
    // touch, which queues the file whatever its state.
    if (comments_) fields.comments = comments_(key.first, key.second);
    index_.put({key.first, key.second, known->second.state, known->second.trusted}, fields);
}

}  // namespace zephra::search
