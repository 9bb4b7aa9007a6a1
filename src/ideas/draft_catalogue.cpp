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
                               std::chrono::nanoseconds trustMargin)
    : folder_(std::move(folder)), skipTemplate_(skipTemplate), trustMargin_(trustMargin) {}

void DraftCatalogue::readEntry(int dirFd, const std::string& name, Entry& entry,
                               std::int64_t passStartNs) {
    ++filesRead_;
    entry.listed = false;
    entry.trusted = false;
    entry.jsonHead.clear();
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // unreadable: left out until the file changes
    struct stat before;
    std::string text;
    bool ok = ::fstat(fd, &before) == 0 && readAll(fd, before.st_size, text);
    struct stat after;
    ok = ok && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!ok) return;
    entry.state = FileState::of(before);
    // A file that changed while it was read, or too recently to tell, is read again next time.
    entry.trusted =
        FileState::of(after) == entry.state && entry.state.settledBefore(passStartNs, trustMargin_);
    if (!isValidUtf8(text)) return;
    DraftRecord record = parseDraftText(name, text);
    entry.listed = true;
    entry.scored = record.isScored;
    entry.uncertain = record.isUncertain;
    entry.jsonHead = recordJsonHead(record);
}

std::vector<std::pair<const std::string*, const DraftCatalogue::Entry*>> DraftCatalogue::refresh(
    bool sorted) {
    std::vector<std::pair<const std::string*, const Entry*>> listed;
    const std::uint64_t pass = ++pass_;
    const std::int64_t passStartNs = wallClockNs();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
    if (!dir) {
        entries_.clear();
        return listed;
    }
    const int dirFd = ::dirfd(dir.get());
    std::vector<std::string> names;
    names.reserve(entries_.size() + 16);
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (!isListedName(name) || (skipTemplate_ && name == kTemplateFileName)) continue;
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        names.emplace_back(name);
    }
    if (sorted) std::sort(names.begin(), names.end());
    listed.reserve(names.size());
    std::size_t present = 0;
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        auto [it, added] = entries_.try_emplace(name);
        Entry& entry = it->second;
        if (added || !entry.trusted || !(entry.state == FileState::of(st))) {
            readEntry(dirFd, name, entry, passStartNs);
        }
        entry.pass = pass;
        ++present;
        if (entry.listed) listed.emplace_back(&it->first, &entry);
    }
    if (entries_.size() > present) {
        std::erase_if(entries_, [pass](const auto& kv) { return kv.second.pass != pass; });
    }
    return listed;
}

std::string DraftCatalogue::listingJson(MediaCounter& media) {
    auto listed = refresh(true);
    media.beginPass();
    std::string out;
    out.reserve(lastListingSize_ + 64);
    out += '[';
    bool first = true;
    for (const auto& [name, entry] : listed) {
        if (!first) out += ',';
        first = false;
        out += entry->jsonHead;
        appendMediaKeys(out, media.count(ideaName(*name)));
    }
    out += ']';
    lastListingSize_ = out.size();
    return out;
}

std::vector<DraftRecord> DraftCatalogue::records(MediaCounter& media) {
    std::vector<DraftRecord> result;
    const boost::json::value listing = parseJson(listingJson(media));
    for (const auto& item : listing.as_array()) {
        result.push_back(DraftRecord::fromJson(item.as_object()));
    }
    return result;
}

DraftCatalogue::Counts DraftCatalogue::counts() {
    Counts c;
    for (const auto& [name, entry] : refresh(false)) {
        ++c.total;
        if (entry->scored) ++c.scored;
        if (entry->uncertain) ++c.uncertain;
    }
    return c;
}

}  // namespace zephra::ideas
