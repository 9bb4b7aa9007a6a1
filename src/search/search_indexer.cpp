#include "search/search_indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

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
    if (::fstat(fd, &st) != 0) return std::nullopt;
    r.after = ideas::FileState::of(st);
    return r;
}

}  // namespace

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
    lastScan_ = std::chrono::steady_clock::now();
    const std::int64_t startNs = ideas::wallClockNs();
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const Folder& folder = folders_[i];
        const auto dirState = stateOf(folder.dir);
        seen_[i].state = dirState.value_or(ideas::FileState{});
        seen_[i].settled = dirState && dirState->settledBefore(startNs, trustMargin_);
        std::set<std::string> present;
        if (dirState) {
            std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.dir.c_str()));
            const int dirFd = dir ? ::dirfd(dir.get()) : -1;
            while (dir) {
                const dirent* entry = ::readdir(dir.get());
                if (!entry) break;
                const std::string name = entry->d_name;
                if (!ideas::isListedName(name)) continue;
                if (folder.kind == DocKind::Draft && name == ideas::kTemplateFileName) continue;
                struct stat st;
                if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
                present.insert(name);
                const Key key{folder.kind, name};
                const auto known = known_.find(key);
                if (known == known_.end() || !known->second.trusted ||
                    known->second.state != ideas::FileState::of(st)) {
                    enqueue(key);
                }
            }
        }
        std::vector<Key> gone;
        for (const auto& [key, known] : known_) {
            if (key.first == folder.kind && !present.count(key.second)) gone.push_back(key);
        }
        for (const Key& key : gone) enqueue(key);
    }
}

void SearchIndexer::catchUp(std::size_t budget) {
    // A folder whose state changed is scanned at once. One seen too close to its last change to
    // trust its times (a second change in the same clock tick would not show) is scanned again,
    // but at most every kUnsettledRescan, so searches in a burst of writes do not each pay for it.
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    bool unsettled = false;
    for (std::size_t i = 0; i < folders_.size() && !changed; ++i) {
        const auto state = stateOf(folders_[i].dir).value_or(ideas::FileState{});
        changed = state != seen_[i].state;
        unsettled = unsettled || !seen_[i].settled;
    }
    if (changed || (unsettled && now - lastScan_ >= kUnsettledRescan)) scan();
    step(budget);
}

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
        return;
    }
    DocumentFields fields = documentFields(key.second, reading->text);
    if (comments_) fields.comments = comments_(key.first, key.second);
    index_.put({key.first, key.second, known->second.state, known->second.trusted}, fields);
}

}  // namespace zephra::search
