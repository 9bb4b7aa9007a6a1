/*
 * Keeps a catalogue of a folder's draft files in memory and rereads as few of them as it can. In
 * each pass planScan() copies what is known into a plan, runScan() compares the folder with it
 * without touching the catalogue, and applyScan() takes in the result. An off-thread plan has to
 * end in applyScan() or abandonScan(), or scanning_ stays set and no later pass starts. Watch
 * events decide between a full sweep and a check of single names. Changes set flags that
 * generation() turns into version numbers, which date the cached listing and sorted lists.
 */
#include "ideas/draft_catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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
    // One byte more than the hint, so a file of exactly that size reaches its end without the
    // buffer growing: 100 bytes get a buffer of 101, and the read after them returns 0. It also
    // keeps the size above zero, which the doubling below needs.
    out.resize(static_cast<std::size_t>(std::max<std::int64_t>(sizeHint, 0)) + 1);
    std::size_t used = 0;
    for (;;) {
        // A full buffer has to grow first: a read of zero bytes returns 0, which would pass for
        // the end of the file.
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

// Good for comparing texts within one run only: std::hash may give other values in the next.
std::uint64_t textHash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// Two readings list alike when neither has a summary or both hold the same record. The pointer
// comparison spares the field comparison when a summary was carried over.
bool sameListed(const DraftCatalogue::Reading& a, const DraftCatalogue::Reading& b) {
    if (!a.summary || !b.summary) return !a.summary && !b.summary;
    return a.summary == b.summary || a.summary->sameRecord(*b.summary);
}

// Both readings are of the same text (as far as its hash tells). A reading not read (an
// unreadable file) has no text to compare.
bool sameText(const DraftCatalogue::Reading& a, const DraftCatalogue::Reading& b) {
    if (!a.readOk || !b.readOk) return a.readOk == b.readOk;
    return a.textHash == b.textHash;
}

// Folds ASCII letters only; other bytes compare by unsigned value, so UTF-8 letters sort after
// ASCII ones. When one text begins the other, the shorter comes first: "Map" before "maps".
int compareIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(lower(a[i]));
        const auto y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The listing is written in pieces of about this size.
constexpr std::size_t kSinkPiece = 256 * 1024;

}  // namespace

DraftCatalogue::DraftCatalogue(fs::path folder, bool skipTemplate,
                               std::chrono::nanoseconds trustMargin,
                               std::shared_ptr<FolderWatch> watch)
    : folder_(std::move(folder)),
      skipTemplate_(skipTemplate),
      trustMargin_(trustMargin),
      watch_(std::move(watch)) {
    // An unusable watch is dropped here, so the other methods need only test the pointer.
    if (watch_ && !watch_->valid()) watch_.reset();
}

DraftCatalogue::~DraftCatalogue() {
    // The registered callback captures this, so it must not outlive the catalogue.
    if (watch_ && watchId_ >= 0) watch_->remove(watchId_);
}

// runScan() applies the same name test to the folder's entries. The two have to agree, or a file
// would be noticed but never swept, or the reverse.
bool DraftCatalogue::isCatalogued(std::string_view name) const {
    return isListedName(name) && !(skipTemplate_ && name == kTemplateFileName);
}

// Turns a watch event into work for the next planScan(); no file is read here. After an overflow
// single names are not relied on and the whole folder is swept. Events for another watch id are
// ignored.
void DraftCatalogue::onEvent(const FolderEvent& event) {
    if (event.overflow) {
        sweepNeeded_ = true;
    } else if (event.watch == watchId_) {
        // Forgetting the id makes drainNotices() add a new watch on its next call.
        if (event.folderGone) {
            watchId_ = -1;
            sweepNeeded_ = true;
        } else if (isCatalogued(event.name)) {
            noticed_.emplace(event.name);
        }
    }
}

void DraftCatalogue::drainNotices() {
    if (!watch_) return;
    watch_->drain();
    // Watched before it is swept: a change made during the sweep is noticed.
    if (watchId_ < 0) {
        watchId_ = watch_->add(folder_.string(), [this](const FolderEvent& e) { onEvent(e); });
        // With a negative id the next call tries again, and until one succeeds each pass is a
        // sweep.
        if (watchId_ >= 0) sweepNeeded_ = true;
    }
}

bool DraftCatalogue::sweepDue() {
    drainNotices();
    return watchId_ < 0 || sweepNeeded_;
}

// Decides what the next pass looks at and copies it into the plan by value, so runScan() needs
// nothing from the catalogue. Returns nothing while an off-thread pass is out or when there is
// nothing to check. The pending notices are used up here, so a plan that is not carried out has to
// go to abandonScan().
std::optional<DraftCatalogue::ScanPlan> DraftCatalogue::planScan(bool writeListing,
                                                                 bool offThread) {
    if (scanning_) return std::nullopt;
    drainNotices();
    ScanPlan plan;
    plan.folder = folder_;
    plan.skipTemplate = skipTemplate_;
    plan.trustMargin = trustMargin_;
    plan.writeListing = writeListing;
    plan.offThread = offThread;
    plan.sweep = watchId_ < 0 || sweepNeeded_;
    if (plan.sweep) {
        // Cleared before the pass rather than after it, so that an event handled while an
        // off-thread pass runs asks for another sweep.
        sweepNeeded_ = false;
        noticed_.clear();
    }
    // Links alone are reason enough for a pass: the file behind one may change without an event
    // for any name in this folder.
    if (!plan.sweep && !writeListing && noticed_.empty() && links_.empty()) return std::nullopt;
    auto knownOf = [&](const std::string& name) -> std::optional<Reading> {
        auto it = entries_.find(name);
        if (it == entries_.end()) return std::nullopt;
        return it->second.reading;
    };
    // A sweep needs every known name to find out which have gone, and a listing needs every known
    // draft because it holds their texts.
    if (plan.sweep || writeListing) {
        plan.checks.reserve(entries_.size() + noticed_.size());
        for (const auto& [name, entry] : entries_) {
            plan.checks.push_back({name, entry.reading, noticed_.count(name) > 0});
        }
        for (const auto& name : noticed_) {
            // A noticed name without an entry may be a new file; there is no earlier reading to
            // compare it with.
            if (!entries_.count(name)) plan.checks.push_back({name, std::nullopt, true});
        }
    } else {
        for (const auto& name : noticed_) plan.checks.push_back({name, knownOf(name), true});
        for (const auto& name : links_) {
            // A noticed link is in the plan already and would be checked twice.
            if (!noticed_.count(name)) plan.checks.push_back({name, knownOf(name), false});
        }
    }
    // runScan() merges this list with the sorted names of the folder, so both need the same order.
    // It is also the order of the records in the listing.
    std::sort(plan.checks.begin(), plan.checks.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    noticed_.clear();
    if (offThread) scanning_ = true;
    return plan;
}

// Looks at the plan's names, reads the files that need it and reports the differences; it works
// from its arguments alone. With parts above 1 it handles one slice of the names and writes
// neither the brackets nor a comma before its first record, so the caller has to add those when
// joining the pieces; result.listed tells whether a part wrote any record.
DraftCatalogue::ScanResult DraftCatalogue::runScan(const ScanPlan& plan, const Sink* sink,
                                                   std::size_t part, std::size_t parts) {
    ScanResult result;
    // Taken before any file is looked at, since settledBefore() measures every file against the
    // start of the pass.
    const std::int64_t passStartNs = wallClockNs();
    std::string out;
    bool firstRecord = true;
    const bool writing = plan.writeListing && sink;
    const bool whole = parts <= 1;
    if (writing) {
        // The extra 64 KiB is room for the record that carries a piece past its size.
        out.reserve(kSinkPiece + 64 * 1024);
        if (whole) out += '[';
    }

    // The names to look at with what the caller knew of them, in name order.
    struct Name {
        std::string name;
        // Points into plan.checks, so the plan has to outlive the names; null for a file the
        // catalogue did not know.
        const ScanPlan::Check* check = nullptr;
        bool inFolder = false;  // seen by the sweep
        unsigned char type = DT_UNKNOWN;
    };
    std::vector<Name> names;
    int dirFd = -1;
    std::unique_ptr<DIR, DirCloser> dir;
    if (plan.sweep) {
        dir.reset(::opendir(plan.folder.c_str()));
        std::vector<std::pair<std::string, unsigned char>> listed;
        if (dir) {
            dirFd = ::dirfd(dir.get());
            while (const dirent* e = ::readdir(dir.get())) {
                std::string_view name = e->d_name;
                if (!isListedName(name) || (plan.skipTemplate && name == kTemplateFileName)) {
                    continue;
                }
                // Some file systems report no type. Such entries are kept along with links, and
                // fstatat() below settles what they are.
                if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
                    continue;
                }
                listed.emplace_back(name, e->d_type);
            }
        }
        std::sort(listed.begin(), listed.end());
        names.reserve(std::max(listed.size(), plan.checks.size()));
        // Merge the folder's names with the known ones.
        std::size_t i = 0;
        std::size_t k = 0;
        // Both lists are sorted, so one walk pairs them. With a.md and c.md in the folder and b.md
        // and c.md known, a.md comes out as new, b.md as known but not in the folder, and c.md as
        // both.
        while (i < listed.size() || k < plan.checks.size()) {
            if (k == plan.checks.size() ||
                (i < listed.size() && listed[i].first < plan.checks[k].name)) {
                names.push_back({std::move(listed[i].first), nullptr, true, listed[i].second});
                ++i;
            } else if (i == listed.size() || plan.checks[k].name < listed[i].first) {
                names.push_back({plan.checks[k].name, &plan.checks[k], false, DT_UNKNOWN});
                ++k;
            } else {
                names.push_back(
                    {std::move(listed[i].first), &plan.checks[k], true, listed[i].second});
                ++i;
                ++k;
            }
        }
    } else {
        // Single names need no folder listing; the descriptor serves the calls relative to the
        // folder. It is closed by hand at the end, while a sweep's descriptor belongs to dir.
        dirFd = ::open(plan.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        names.reserve(plan.checks.size());
        for (const auto& check : plan.checks) names.push_back({check.name, &check, false, 0});
    }

    std::string text;
    // Neighbouring parts compute their common border alike, so slices neither overlap nor leave a
    // gap as long as every part sees the same names: 10 names in 3 parts give 0 to 3, 3 to 6 and 6
    // to 10, the end excluded.
    const std::size_t first = whole ? 0 : names.size() * part / parts;
    const std::size_t last = whole ? names.size() : names.size() * (part + 1) / parts;
    for (std::size_t index = first; index < last; ++index) {
        Name& n = names[index];
        const std::optional<Reading>* known = n.check ? &n.check->known : nullptr;
        const bool wasKnown = known && known->has_value();
        // Only names the catalogue held are reported as removed; a new file that vanished again
        // leaves no trace.
        auto gone = [&] {
            if (wasKnown) result.removed.push_back(n.name);
        };
        if (dirFd < 0 || (plan.sweep && !n.inFolder)) {
            gone();
            continue;
        }
        struct stat st;
        bool link = false;
        if (plan.sweep) {
            // This call follows links, so st describes the file behind one; a link to nothing or
            // to a folder counts as gone.
            if (::fstatat(dirFd, n.name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                gone();
                continue;
            }
            link = n.type != DT_REG;  // a link, or possibly one
        } else {
            // There is no folder entry here to tell a link, so the name itself is looked at first.
            // For a link the second call fetches the state of its target, which is what a reading
            // keeps.
            bool exists = ::fstatat(dirFd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            link = exists && S_ISLNK(st.st_mode);
            if (link) exists = ::fstatat(dirFd, n.name.c_str(), &st, 0) == 0;
            if (!exists || !S_ISREG(st.st_mode)) {
                gone();
                continue;
            }
        }
        if (link) result.links.push_back(n.name);
        const Reading* old = wasKnown ? &**known : nullptr;
        const bool forced = n.check && n.check->forced;
        // An earlier reading stands only when it succeeded, was trusted, has the file's present
        // state and no event asked for a new look.
        const bool stale =
            !old || !old->trusted || forced || !(old->state == FileState::of(st)) || !old->readOk;
        // A listing holds the drafts' texts, which summaries do not supply, so even an up-to-date
        // draft is read again for it. One without a summary has no record to write and is skipped.
        if (!stale && !(writing && old->summary)) {
            if (old->link != link) {
                Reading r = *old;
                r.link = link;
                result.changed.emplace_back(n.name, std::move(r));
            }
            continue;
        }
        // Read: the catalogue's reading is stale, or the listing wants the text.
        Reading reading;
        reading.link = link;
        const int fd = ::openat(dirFd, n.name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat before;
        struct stat after;
        // The state comes from the open descriptor, before and after the read, so it belongs to
        // the very file that was read even if the name has passed to another one meanwhile.
        const bool ok = fd >= 0 && ::fstat(fd, &before) == 0 && readAll(fd, before.st_size, text) &&
                        ::fstat(fd, &after) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            // An unreadable file is left out until the file changes.
            ++result.parsed;
            reading.state = FileState::of(st);
            result.changed.emplace_back(n.name, std::move(reading));
            continue;
        }
        reading.readOk = true;
        reading.state = FileState::of(before);
        // A file that changed while it was read, or too recently to tell, is read again next
        // time it is swept.
        reading.trusted = FileState::of(after) == reading.state &&
                          reading.state.settledBefore(passStartNs, plan.trustMargin);
        reading.textHash = textHash(text);
        // A file that was only touched, or saved again with the same text, is not parsed again.
        if (old && old->readOk && old->textHash == reading.textHash) {
            // The same text: the summary stands, but for a moved modification time.
            ++result.textsRead;
            reading.summary = old->summary;
            if (reading.summary && reading.summary->mtimeNs != reading.state.mtimeNs) {
                // Summaries are shared and const, so a new time needs a copy. The day comes from
                // the draft's own date line when that gives one, and from the new time otherwise.
                DraftSummary moved = *reading.summary;
                moved.mtimeNs = reading.state.mtimeNs;
                moved.day = dateLineDay(moved.date()).value_or(localDay(moved.mtimeNs));
                reading.summary = std::make_shared<const DraftSummary>(std::move(moved));
            }
        } else {
            ++result.parsed;
            // A text that is not valid UTF-8 gets a reading without a summary: it stays out of the
            // listing, yet is known and not parsed again while its text stays the same.
            if (isValidUtf8(text)) {
                reading.summary = std::make_shared<const DraftSummary>(
                    summaryOf(parseDraftText(n.name, text), reading.state.mtimeNs));
            }
        }
        if (writing && reading.summary) {
            if (!firstRecord) out += ',';
            firstRecord = false;
            auto media = plan.media.find(ideaName(n.name));
            appendSummaryJson(out, *reading.summary, kAllFields, text,
                              media == plan.media.end() ? 0 : media->second);
            ++result.listed;
            // Passing on full pieces keeps this buffer small however long the listing grows.
            if (out.size() >= kSinkPiece) {
                (*sink)(out);
                out.clear();
            }
        }
        // A pass that writes the listing also reads unchanged files, and those need not be
        // reported. Comparing pointers is enough, because an unchanged text has kept its old
        // summary.
        const bool same = old && old->state == reading.state && old->trusted == reading.trusted &&
                          old->link == reading.link && old->readOk &&
                          old->summary == reading.summary;
        if (!same) result.changed.emplace_back(n.name, std::move(reading));
    }
    if (!plan.sweep && dirFd >= 0) ::close(dirFd);
    if (writing) {
        if (whole) out += ']';
        (*sink)(out);
    }
    return result;
}

// Joins the results of a pass run in parts. After a sweep applyScan() replaces links_ with the
// result's list, so the parts have to be merged before it, or the links of the others would be
// lost.
void DraftCatalogue::ScanResult::merge(ScanResult other) {
    changed.insert(changed.end(), std::make_move_iterator(other.changed.begin()),
                   std::make_move_iterator(other.changed.end()));
    removed.insert(removed.end(), std::make_move_iterator(other.removed.begin()),
                   std::make_move_iterator(other.removed.end()));
    links.insert(links.end(), std::make_move_iterator(other.links.begin()),
                 std::make_move_iterator(other.links.end()));
    parsed += other.parsed;
    textsRead += other.textsRead;
    listed += other.listed;
}

void DraftCatalogue::applyScan(const ScanPlan& plan, ScanResult result) {
    if (plan.offThread) scanning_ = false;
    if (plan.sweep) ++sweeps_;
    filesRead_ += result.parsed;
    textsRead_ += result.textsRead;
    for (const auto& name : result.removed) {
        auto it = entries_.find(name);
        if (it == entries_.end()) continue;
        // Losing a file that had no summary leaves the listing as it was.
        if (it->second.reading.summary) changed_ = true;
        entries_.erase(it);
        links_.erase(name);
    }
    applyChanged(plan, result, 0, result.changed.size());
    // A sweep has met every link, so its list replaces the old one; in other passes applyChanged()
    // adjusts links_ name by name.
    if (plan.sweep) links_ = std::set<std::string>(result.links.begin(), result.links.end());
}

// Takes in the changed readings from index from up to, but not including, to, so a long result can
// be spread over several calls. Each name is cleared once its reading has been moved out, which
// lets applyScan() go over the whole list afterwards without applying anything twice.
void DraftCatalogue::applyChanged(const ScanPlan& plan, ScanResult& result, std::size_t from,
                                  std::size_t to) {
    to = std::min(to, result.changed.size());
    for (std::size_t i = from; i < to; ++i) {
        auto& [name, reading] = result.changed[i];
        if (name.empty()) continue;  // taken in already
        auto [it, added] = entries_.try_emplace(name);
        Entry& entry = it->second;
        if (added || !sameListed(entry.reading, reading)) {
            // A new entry without a summary is not listed and so changes nothing; a known entry
            // gets here only when its record differs.
            if (added ? reading.summary != nullptr : true) changed_ = true;
            // -1 means not counted yet; countMedia() then does not take the first count for a
            // change.
            entry.media = -1;
            if (reading.summary) uncounted_.push_back(name);
        } else if (reading.summary && !sameText(entry.reading, reading)) {
            // The record's fields are the same but its text is not: the whole listing holds the
            // text, so it is another generation (the media count stands).
            changed_ = true;
        }
        // The sorted lists hold summary pointers, so a replaced summary outdates them even when
        // the listing stays the same.
        if (entry.reading.summary != reading.summary) orderChanged_ = true;
        if (!plan.sweep) {
            if (reading.link) {
                links_.insert(name);
            } else {
                links_.erase(name);
            }
        }
        entry.reading = std::move(reading);
        name.clear();
    }
}

// For a plan whose result will not be applied. Its notices are already used up, so only a sweep
// can find those changes again.
void DraftCatalogue::abandonScan(const ScanPlan& plan) {
    if (plan.offThread) scanning_ = false;
    sweepNeeded_ = true;
}

// Runs a whole pass on the calling thread; does nothing while an off-thread one is out.
void DraftCatalogue::refresh() {
    if (auto plan = planScan(false)) applyScan(*plan, runScan(*plan, nullptr));
}

// Brings the media counts up to date, at most budget drafts per call; false means that work is
// left and another call goes on from there. A new media generation starts a walk over all entries,
// otherwise only the queued names are counted.
bool DraftCatalogue::countMedia(MediaCounter& media, std::size_t budget) {
    auto recount = [&](Entry& entry, const std::string& name) {
        if (!entry.reading.summary) return;
        const std::int64_t n = media.count(ideaName(name));
        if (n != entry.media) {
            // A count first made for a draft that is itself new changes nothing further.
            if (entry.media >= 0) changed_ = true;
            entry.media = n;
        }
    };
    // The media generation is not asked for during a walk; a change made meanwhile is met by a
    // later call, which starts another walk.
    if (!recounting_) {
        const std::uint64_t mediaGeneration = media.beginPass();
        if (mediaGeneration != mediaGeneration_) {
            mediaGeneration_ = mediaGeneration;
            recounting_ = true;
            recountFrom_.clear();
        }
    }
    if (recounting_) {
        // The walk resumes by name because the entry may have been removed between calls; it then
        // goes on with the next one.
        auto it = entries_.lower_bound(recountFrom_);
        for (; it != entries_.end() && budget > 0; ++it, --budget) recount(it->second, it->first);
        if (it != entries_.end()) {
            recountFrom_ = it->first;
            return false;
        }
        recounting_ = false;
        uncounted_.clear();
    }
    while (!uncounted_.empty()) {
        if (budget == 0) return false;
        --budget;
        // A queued draft may have been removed since; its name is simply dropped.
        if (auto it = entries_.find(uncounted_.back()); it != entries_.end()) {
            recount(it->second, it->first);
        }
        uncounted_.pop_back();
    }
    // A first sweep queued every draft: the room is not kept.
    if (uncounted_.capacity() > 1024) std::vector<std::string>().swap(uncounted_);
    return true;
}

// Counts all outstanding media, then turns the flags into version numbers, so several changes
// between two calls make one new generation. A changed listing also moves the order version, while
// a change of order alone leaves the generation, and with it the cached text, standing.
std::uint64_t DraftCatalogue::generation(MediaCounter& media) {
    countMedia(media, static_cast<std::size_t>(-1));
    if (changed_) {
        ++generation_;
        changed_ = false;
        orderChanged_ = true;
    }
    if (orderChanged_) {
        ++orderVersion_;
        orderChanged_ = false;
    }
    return generation_;
}

// Gives the listed drafts in name order, with 0 media for one not counted yet.
std::vector<DraftCatalogue::Item> DraftCatalogue::listedItems() const {
    std::vector<Item> list;
    list.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) {
        if (entry.reading.summary) {
            list.push_back({entry.reading.summary, std::max<std::int64_t>(entry.media, 0)});
        }
    }
    return list;
}

std::shared_ptr<const std::vector<DraftCatalogue::Item>> DraftCatalogue::cachedItems(
    Order order) const {
    const int slot = static_cast<int>(order);
    if (ordered_[slot] && orderedVersion_[slot] == orderVersion_) return ordered_[slot];
    return nullptr;
}

// The version is an argument so that a caller can pass the one its items were taken at;
// cachedItems() then ignores a list that has gone out of date while it was being sorted.
void DraftCatalogue::keepItems(Order order, std::uint64_t version,
                               std::shared_ptr<const std::vector<Item>> items) {
    const int slot = static_cast<int>(order);
    ordered_[slot] = std::move(items);
    orderedVersion_[slot] = version;
}

// Reads no file and counts no media: it sorts what the catalogue holds, and a cached list stands
// until generation() moves orderVersion_.
std::shared_ptr<const std::vector<DraftCatalogue::Item>> DraftCatalogue::items(Order order) {
    if (auto cached = cachedItems(order)) return cached;
    auto list = listedItems();
    sortItems(list, order);
    auto shared = std::make_shared<const std::vector<Item>>(std::move(list));
    keepItems(order, orderVersion_, shared);
    return shared;
}

void DraftCatalogue::sortItems(std::vector<Item>& items, Order order) {
    auto* list = &items;
    auto byTitle = [](const Item& a, const Item& b) {
        // Titles that differ only in case are equal here, so the filename decides and the order
        // comes out the same each time.
        const int c = compareIgnoringCase(a.summary->title(), b.summary->title());
        if (c != 0) return c < 0;
        return a.summary->filename() < b.summary->filename();
    };
    auto sortBy = [&](auto less) { std::stable_sort(list->begin(), list->end(), less); };
    switch (order) {
        // listedItems() already delivers this order.
        case Order::Name:
            break;
        case Order::Newest:
            sortBy([](const Item& a, const Item& b) { return newerFirst(*a.summary, *b.summary); });
            break;
        case Order::Oldest:
            sortBy([](const Item& a, const Item& b) {
                const auto& x = *a.summary;
                const auto& y = *b.summary;
                if (x.day != y.day) return x.day < y.day;
                if (x.mtimeNs != y.mtimeNs) return x.mtimeNs < y.mtimeNs;
                return x.filename() < y.filename();
            });
            break;
        case Order::Title:
            sortBy(byTitle);
            break;
        case Order::Status:
            sortBy([&](const Item& a, const Item& b) {
                const int c = compareIgnoringCase(a.summary->status(), b.summary->status());
                return c != 0 ? c < 0 : byTitle(a, b);
            });
            break;
        case Order::Score:
            sortBy([&](const Item& a, const Item& b) {
                if (a.summary->isScored != b.summary->isScored) return a.summary->isScored;
                return byTitle(a, b);
            });
            break;
        case Order::Media:
            sortBy([&](const Item& a, const Item& b) {
                if (a.media != b.media) return a.media > b.media;
                return byTitle(a, b);
            });
            break;
    }
}

// Gives the whole listing as JSON text with its generation. The kept text is returned while the
// generation stands; otherwise one pass rewrites all of it. During an off-thread scan the caller
// gets the kept text even if it is older, or null when none has been written yet.
DraftCatalogue::Listing DraftCatalogue::listing(MediaCounter& media) {
    // Without a text yet, a sweep that is due is the pass that writes it.
    if (listing_ || !sweepDue()) {
        refresh();
        const std::uint64_t now = generation(media);
        if (listing_ && listingGeneration_ == now) return {listing_, listingGeneration_};
    }
    // The text is made of what this pass reads: the state it leaves is the generation's.
    auto plan = planScan(true);
    if (!plan) return {listing_, listingGeneration_};  // a scan elsewhere is under way
    media.beginPass();
    // The counts travel in the plan because runScan() has no access to the counter.
    plan->media = media.nonEmptyCounts();
    std::string text;
    const Sink sink = [&text](std::string_view piece) { text += piece; };
    applyScan(*plan, runScan(*plan, &sink));
    // Taken after applyScan(), so the text gets the number of the state it was read from and the
    // next call can return it unchanged.
    listingGeneration_ = generation(media);
    listing_ = std::make_shared<const std::string>(std::move(text));
    return {listing_, listingGeneration_};
}

// Goes through the JSON text, so the records hold what the listing shows, at the cost of parsing
// all of it.
std::vector<DraftRecord> DraftCatalogue::records(MediaCounter& media) {
    std::vector<DraftRecord> result;
    const boost::json::value listing = parseJson(listingJson(media));
    for (const auto& item : listing.as_array()) {
        result.push_back(DraftRecord::fromJson(item.as_object()));
    }
    return result;
}

DraftCatalogue::Counts DraftCatalogue::counts() {
    refresh();
    Counts c;
    for (const auto& [name, entry] : entries_) {
        // Files that could not be read or are not valid UTF-8 have no summary and are not counted.
        if (!entry.reading.summary) continue;
        ++c.total;
        if (entry.reading.summary->isScored) ++c.scored;
        if (entry.reading.summary->isUncertain) ++c.uncertain;
    }
    return c;
}

// Answers from the last state taken in, without a look at the folder. Null stands both for an
// unknown name and for a file without a summary; the shared pointer keeps a summary alive after
// the catalogue has replaced it.
std::shared_ptr<const DraftSummary> DraftCatalogue::find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return nullptr;
    return it->second.reading.summary;
}

}  // namespace zephra::ideas
