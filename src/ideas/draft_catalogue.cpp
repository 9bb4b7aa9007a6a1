/*
 * Caches one entry for each catalogued file and builds the listing and the counts from those
 * entries. Both begin with refresh(), which either does nothing, checks the noticed names and
 * links, or sweeps the whole folder, depending on what onEvent has noted and whether the folder is
 * watched. Files that need reading go through readEntry, which sets changed_ when the listing is
 * affected, and listing() makes its text again only then or when the media generation has moved.
 * No lock is taken here, so calls on one catalogue must not overlap.
 */
#include "ideas/draft_catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/json_util.h"
#include "core/text.h"
#include "ideas/draft_listing.h"
#include "ideas/draft_parser.h"

namespace zephra::ideas {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Reads an open file whole; false on a read error.
bool readAll(int fd, std::int64_t sizeHint, std::string& out) {
    out.clear();
    // The spare byte leaves room for the last read, the one that returns 0: with a hint of 10 the
    // first read can take all 10 bytes and the second finds the end without growing the buffer. It
    // also keeps the size above 0, from which doubling would get nowhere.
    out.resize(static_cast<std::size_t>(std::max<std::int64_t>(sizeHint, 0)) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return true;
}

}  // namespace

DraftCatalogue::DraftCatalogue(fs::path folder, bool skipTemplate,
                               std::chrono::nanoseconds trustMargin,
                               std::shared_ptr<FolderWatch> watch)
    : folder_(std::move(folder)),
      skipTemplate_(skipTemplate),
      trustMargin_(trustMargin),
      watch_(std::move(watch)) {
    // An invalid watch is dropped here, so the rest of the class need only ask whether there is
    // one. Without it watchId_ stays -1 and every refresh sweeps.
    if (watch_ && !watch_->valid()) watch_.reset();
}

DraftCatalogue::~DraftCatalogue() {
    // The callback given to the watch holds this object's address, so it has to be taken out
    // before the object goes.
    if (watch_ && watchId_ >= 0) watch_->remove(watchId_);
}

bool DraftCatalogue::isCatalogued(std::string_view name) const {
    return isListedName(name) && !(skipTemplate_ && name == kTemplateFileName);
}

// Only takes notes for refresh() to act on; no file is read here. An overflow counts whichever
// watch it came with, since the lost notices could have been about this folder.
void DraftCatalogue::onEvent(const FolderEvent& event) {
    if (event.overflow) {
        sweepNeeded_ = true;
    } else if (event.watch == watchId_) {
        if (event.folderGone) {
            // With the id back at -1, refresh() tries to watch the path anew.
            watchId_ = -1;
            sweepNeeded_ = true;
        } else if (isCatalogued(event.name)) {
            noticed_.emplace(event.name);
        }
    }
}

// Resets the entry to unlisted and untrusted first, so a failure at any step leaves it that way.
// The old head is kept aside to tell at the end whether the listing is affected.
void DraftCatalogue::readEntry(int dirFd, const std::string& name, Entry& entry,
                               std::int64_t passStartNs) {
    ++filesRead_;
    const bool wasListed = entry.listed;
    std::string oldHead = std::move(entry.jsonHead);
    entry.listed = false;
    entry.trusted = false;
    entry.jsonHead.clear();
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat before;
    struct stat after;
    std::string text;
    // Both fstat calls ask the open descriptor, not the name, so they describe the file that was
    // read even when another one takes its name meanwhile.
    bool ok = fd >= 0 && ::fstat(fd, &before) == 0 && readAll(fd, before.st_size, text) &&
              ::fstat(fd, &after) == 0;
    if (fd >= 0) ::close(fd);
    // An unreadable file is left out until the file changes.
    if (ok) {
        entry.state = FileState::of(before);
        // A file that changed while it was read, or too recently to tell, is read again next
        // time it is swept.
        entry.trusted = FileState::of(after) == entry.state &&
                        entry.state.settledBefore(passStartNs, trustMargin_);
        // Text that is not UTF-8 leaves the entry unlisted, but it may still be trusted, and then
        // a sweep does not read the file again until its state changes.
        if (isValidUtf8(text)) {
            DraftRecord record = parseDraftText(name, text);
            entry.listed = true;
            entry.scored = record.isScored;
            entry.uncertain = record.isUncertain;
            entry.jsonHead = recordJsonHead(record);
        }
    }
    // A file read again with the same resulting head does not cause a new listing.
    if (entry.listed != wasListed || entry.jsonHead != oldHead) changed_ = true;
}

// Dropping an entry that was not listed leaves the listing as it is. The iterator is invalid
// afterwards.
void DraftCatalogue::erase(std::map<std::string, Entry>::iterator it) {
    if (it->second.listed) changed_ = true;
    entries_.erase(it);
}

void DraftCatalogue::sweep() {
    ++sweeps_;
    // Each entry found in this sweep is stamped with this number. Those still carrying an older
    // one at the end belong to files that are gone or no longer regular, and are erased.
    const std::uint64_t pass = ++pass_;
    const std::int64_t passStartNs = wallClockNs();
    links_.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
    // A folder that cannot be opened is treated as empty.
    if (!dir) {
        while (!entries_.empty()) erase(entries_.begin());
        return;
    }
    // This descriptor belongs to the directory stream and is closed along with it.
    const int dirFd = ::dirfd(dir.get());
    std::vector<std::pair<std::string, unsigned char>> names;
    names.reserve(entries_.size() + 16);
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (!isCatalogued(name)) continue;
        // Folders, sockets and the like are dropped without a stat. Some file systems report no
        // type, so DT_UNKNOWN is left for the stat below to settle.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        names.emplace_back(name, e->d_type);
    }
    for (const auto& [name, type] : names) {
        struct stat st;
        // The flag 0 follows links, so the state compared is that of the target, the same file
        // readEntry opens.
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        if (type != DT_REG) links_.insert(name);  // a link, or possibly one
        auto [it, added] = entries_.try_emplace(name);
        Entry& entry = it->second;
        if (added || !entry.trusted || !(entry.state == FileState::of(st))) {
            readEntry(dirFd, name, entry, passStartNs);
        }
        entry.pass = pass;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before erase(), which makes the current iterator invalid.
        auto next = std::next(it);
        if (it->second.pass != pass) erase(it);
        it = next;
    }
}

void DraftCatalogue::checkNames(const std::set<std::string>& noticed) {
    const int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        sweep();
        return;
    }
    const std::int64_t passStartNs = wallClockNs();
    // A noticed name is read again whatever its state says (a change within one tick of the
    // file system's clock leaves the times as they were); a link only when its target changed.
    auto check = [&](const std::string& name, bool force) {
        struct stat st;
        // Looks at the name itself first to learn whether it is a link, and only then at the
        // target. A link whose target is missing counts as not existing.
        bool exists = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = exists && S_ISLNK(st.st_mode);
        if (link) exists = ::fstatat(dirFd, name.c_str(), &st, 0) == 0;
        auto it = entries_.find(name);
        if (!exists || !S_ISREG(st.st_mode)) {
            links_.erase(name);
            if (it != entries_.end()) erase(it);
            return;
        }
        if (link) {
            links_.insert(name);
        } else {
            links_.erase(name);
        }
        if (it == entries_.end()) {
            it = entries_.try_emplace(name).first;
            force = true;
        }
        Entry& entry = it->second;
        if (force || !entry.trusted || !(entry.state == FileState::of(st))) {
            readEntry(dirFd, name, entry, passStartNs);
        }
    };
    for (const auto& name : noticed) check(name, true);
    // A copy, because check() adds to and removes from links_ while the names are gone through.
    const std::vector<std::string> links(links_.begin(), links_.end());
    for (const auto& name : links) {
        if (!noticed.count(name)) check(name, false);
    }
    ::close(dirFd);
}

void DraftCatalogue::refresh() {
    if (watch_) {
        // Comes before the test of watchId_, since a notice that the folder is gone resets the id
        // and the folder should then be watched anew in this same call.
        watch_->drain();
        // Watched before it is swept: a change made during the sweep is noticed.
        if (watchId_ < 0) {
            watchId_ = watch_->add(folder_.string(), [this](const FolderEvent& e) { onEvent(e); });
            if (watchId_ >= 0) sweepNeeded_ = true;
        }
    }
    if (watchId_ < 0 || sweepNeeded_) {
        sweepNeeded_ = false;
        // The sweep looks at every name, so the noticed ones need no check of their own.
        noticed_.clear();
        sweep();
        return;
    }
    if (noticed_.empty() && links_.empty()) return;
    const std::set<std::string> noticed = std::move(noticed_);
    // A moved-from set has no promised content, so it is emptied explicitly.
    noticed_.clear();
    checkNames(noticed);
}

DraftCatalogue::Listing DraftCatalogue::listing(MediaCounter& media) {
    refresh();
    const std::uint64_t mediaGeneration = media.beginPass();
    if (listing_ && !changed_ && mediaGeneration == listingMediaGeneration_) {
        return {listing_, listingGeneration_};
    }
    std::string out;
    out.reserve((listing_ ? listing_->size() : 0) + 64);
    out += '[';
    bool first = true;
    // The map keeps names in the same byte order that listFolder sorts them into. Media keys are
    // added to the kept heads at each build, so a change in the media folders needs no draft read
    // again.
    for (const auto& [name, entry] : entries_) {
        if (!entry.listed) continue;
        if (!first) out += ',';
        first = false;
        out += entry.jsonHead;
        appendMediaKeys(out, media.count(ideaName(name)));
    }
    out += ']';
    changed_ = false;
    listingMediaGeneration_ = mediaGeneration;
    // A rebuild that yields the same text keeps the old string and generation. Otherwise a new
    // string is made, and holders of the earlier one keep it unchanged.
    if (!listing_ || *listing_ != out) {
        listing_ = std::make_shared<const std::string>(std::move(out));
        ++listingGeneration_;
    }
    return {listing_, listingGeneration_};
}

// Goes through the listing's JSON text, so the records match what listing() returns.
std::vector<DraftRecord> DraftCatalogue::records(MediaCounter& media) {
    std::vector<DraftRecord> result;
    const boost::json::value listing = parseJson(listingJson(media));
    for (const auto& item : listing.as_array()) {
        result.push_back(DraftRecord::fromJson(item.as_object()));
    }
    return result;
}

// Leaves changed_ as it is, so the next listing() still sees what this refresh found.
DraftCatalogue::Counts DraftCatalogue::counts() {
    refresh();
    Counts c;
    for (const auto& [name, entry] : entries_) {
        if (!entry.listed) continue;
        ++c.total;
        if (entry.scored) ++c.scored;
        if (entry.uncertain) ++c.uncertain;
    }
    return c;
}

}  // namespace zephra::ideas
