/*
 * Counts the regular files under each top-level folder of a media directory, keeping a tree of
 * nodes per folder so that unchanged folders need no reading. beginPass comes first: it takes in
 * notices, lists the top level and drops the trees of vanished folders. count then descends
 * through countUncached and countNode, which calls readNode where the cache cannot answer. Watches
 * report to onEvent, and owners_ leads from a watch to the node to mark. A first reading can also
 * come from readForest, which uses none of the counter's state, and be moved in by adopt.
 */
#include "ideas/media_counter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "ideas/draft_parser.h"

namespace zephra::ideas {

// One folder as last read. It counts the files directly inside; deeper ones belong to the child
// nodes, so a change in a/b makes b stale and leaves a usable.
struct MediaCounter::Node {
    bool valid = false;
    // Whether an equal state is enough to skip reading. While false, the folder is read each time
    // countNode reaches it.
    bool trusted = false;
    FileState state;
    // May still hold a number after the watch has ended or passed to another node; owners_ decides
    // who owns it.
    int watch = -1;
    // A notice named the folder since it was read: read again whatever its times say.
    bool noticed = false;
    std::int64_t files = 0;  // regular files directly inside
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;  // sub-folders
};

namespace {

struct DirCloser {
    // unique_ptr does not call its deleter on null, so a failed opendir never reaches closedir.
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

struct MediaCounter::Forest {
    // Holds folders without any files too, so that adopting them saves reading them again.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees;
    std::uint64_t foldersRead = 0;
    // The counts above 0 by idea name, as count() will give them once the trees are adopted.
    std::unordered_map<std::string, std::int64_t> counts;
};

const std::unordered_map<std::string, std::int64_t>& MediaCounter::forestCounts(
    const Forest& forest) {
    return forest.counts;
}

namespace {

// Reads a folder's tree without watching it (any thread).
void readTree(MediaCounter::Node& node, const std::string& path, const FileState& state,
              std::int64_t passStartNs, std::chrono::nanoseconds margin, std::uint64_t& read);

}  // namespace

MediaCounter::MediaCounter(fs::path mediaDir, std::chrono::nanoseconds trustMargin,
                           std::shared_ptr<FolderWatch> watch)
    : mediaDir_(std::move(mediaDir)), trustMargin_(trustMargin), watch_(std::move(watch)) {
    // From here on a null watch_ is the one sign that there are no notices.
    if (watch_ && !watch_->valid()) watch_.reset();
}

// The callbacks given to watch_ capture this, and the shared watch may outlive the counter, so the
// watches still owned are removed here.
MediaCounter::~MediaCounter() {
    if (!watch_) return;
    for (auto& [name, node] : trees_) dropWatches(*node);
    if (rootWatch_ >= 0) watch_->remove(rootWatch_);
}

void MediaCounter::onEvent(const FolderEvent& event) {
    // Files written or changed in their attributes are counted as before: only entries that come
    // and go matter (a download writing a large file sends a notice per write).
    if (event.contentOnly) return;
    changed_ = true;
    if (event.overflow) overflowed_ = true;
    // With -1 the next beginPass tries to watch the media directory again.
    if (event.folderGone && event.watch == rootWatch_) rootWatch_ = -1;
    // The media directory's own watch has no entry here; for it, setting changed_ is enough.
    if (auto it = owners_.find(event.watch); it != owners_.end()) {
        it->second->noticed = true;
        if (event.folderGone) {
            owners_.erase(it);  // the watch has ended
        }
    }
}

// Ends the watches of a folder's tree that this node still owns (a folder moved elsewhere in the
// tree keeps its watch under its new node).
void MediaCounter::dropWatches(Node& node) {
    releaseWatch(node);
    for (auto& [name, child] : node.children) dropWatches(*child);
}

// The watch is removed only if owners_ still names this node. After a move the new node has taken
// the entry over, and removing the watch here would leave that node without notices.
void MediaCounter::releaseWatch(Node& node) {
    if (node.watch < 0) return;
    if (auto it = owners_.find(node.watch); it != owners_.end() && it->second == &node) {
        owners_.erase(it);
        watch_->remove(node.watch);
    }
    node.watch = -1;
}

std::uint64_t MediaCounter::beginPass() {
    if (watch_) {
        // Drained before changed_ is tested, so that notices handed to onEvent here count for this
        // pass.
        watch_->drain();
        if (rootWatch_ < 0) {
            rootWatch_ =
                watch_->add(mediaDir_.string(), [this](const FolderEvent& e) { onEvent(e); });
            // Whatever happened before this watch existed sent no notice, so the disk has to be
            // looked at.
            if (rootWatch_ >= 0) changed_ = true;
        }
    }
    const bool watching = watch_ && rootWatch_ >= 0;
    // The totals stay in place as well, so repeated counts are plain lookups until something
    // changes.
    if (watching && !changed_ && !unwatched_) return generation_;
    if (overflowed_) {
        // Notices were lost: every folder is read again.
        for (auto& [name, node] : trees_) dropWatches(*node);
        trees_.clear();
        overflowed_ = false;
    }
    changed_ = false;
    // Starts from the root alone; countUncached and readNode set it again when this pass meets a
    // link or a folder without a watch.
    unwatched_ = !watching;
    ++generation_;
    ++passes_;
    totals_.clear();
    passStartNs_ = wallClockNs();
    topLevel_.clear();
    // If the directory cannot be opened, topLevel_ stays empty: the trees below are all dropped
    // and every count is 0.
    DirHandle dir(::opendir(mediaDir_.c_str()));
    if (dir) {
        while (const dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            topLevel_.emplace(name, e->d_type);
        }
    }
    for (auto it = trees_.begin(); it != trees_.end();) {
        if (topLevel_.count(it->first)) {
            ++it;
        } else {
            // The watches go before the node is destroyed, since owners_ holds plain pointers to
            // nodes.
            if (watch_) dropWatches(*it->second);
            it = trees_.erase(it);
        }
    }
    return generation_;
}

// Answers from the disk as the last beginPass listed it: a folder created since then gives 0 until
// the next pass.
std::int64_t MediaCounter::count(std::string_view ideaName) {
    std::string key(ideaName);
    if (auto it = totals_.find(key); it != totals_.end()) return it->second;
    // Most drafts have no media folder: nothing to keep for them.
    if (!topLevel_.count(key)) return 0;
    const std::int64_t n = countUncached(key);
    totals_.emplace(std::move(key), n);
    return n;
}

std::unordered_map<std::string, std::int64_t> MediaCounter::nonEmptyCounts() {
    std::vector<std::string> names;
    names.reserve(topLevel_.size());
    for (const auto& [name, type] : topLevel_) names.push_back(name);
    std::unordered_map<std::string, std::int64_t> counts;
    for (const auto& name : names) {
        if (const std::int64_t n = count(name); n > 0) counts.emplace(name, n);
    }
    return counts;
}

// Handles one top-level entry by type: a folder goes through its cached tree, a link is counted
// without a cache, and anything else gives 0.
std::int64_t MediaCounter::countUncached(const std::string& ideaName) {
    if (ideaName.empty() || ideaName == "." || ideaName == "..") return 0;
    auto top = topLevel_.find(ideaName);
    if (top == topLevel_.end()) return 0;
    const std::string path = (mediaDir_ / top->first).string();
    unsigned char type = top->second;
    if (type == DT_UNKNOWN) {
        // Some file systems leave d_type unset. Here only folder and link matter, so DT_REG stands
        // for the rest.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return 0;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    // A linked folder is counted afresh each time: its target can change without a trace here.
    if (type == DT_LNK) {
        // The link's target has no watch, so the next beginPass must not return early.
        unwatched_ = true;
        return countMediaFiles(path);
    }
    if (type != DT_DIR) return 0;
    auto& node = trees_[top->first];
    if (!node) node = std::make_unique<Node>();
    return countNode(*node, path);
}

// Sums a folder and its sub-folders, checking each by its own lstat, because a folder's times do
// not show changes deeper down. With 2 files of its own and children giving 3 and 0, the result is
// 5.
std::int64_t MediaCounter::countNode(Node& node, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (watch_) dropWatches(node);
        // A folder that vanished or became something else starts over as an unread node.
        node = Node{};
        return 0;
    }
    // Taken before the folder is read, so a change made during the reading can show as a different
    // state next time.
    const FileState state = FileState::of(st);
    if (!(node.valid && node.trusted && !node.noticed && node.state == state)) {
        readNode(node, path, state);
    }
    std::int64_t total = node.files;
    for (auto& [name, child] : node.children) total += countNode(*child, path + "/" + name);
    return total;
}

// Rereads one folder's entries, not its sub-folders: known children are carried over by name with
// their cached counts, and countNode then checks each of them.
void MediaCounter::readNode(Node& node, const std::string& path, const FileState& state) {
    ++foldersRead_;
    // Watched before it is read: a change made while it is read is noticed.
    bool watched = false;
    if (watch_) {
        const int wd = watch_->add(path, [this](const FolderEvent& e) { onEvent(e); });
        if (wd >= 0) {
            // If add returned the number the node already holds, releasing it would remove the
            // watch just set.
            if (node.watch != wd) releaseWatch(node);
            node.watch = wd;
            // Also takes the entry over from an old node when a folder was moved, which is what
            // releaseWatch checks for.
            owners_[wd] = &node;
            watched = true;
        }
    }
    std::unordered_map<std::string, std::unique_ptr<Node>> previous;
    for (auto& [name, child] : node.children) previous.emplace(name, std::move(child));
    node.children.clear();
    node.files = 0;
    node.valid = true;
    node.noticed = false;
    node.state = state;
    bool hasLink = false;
    DirHandle dir(::opendir(path.c_str()));
    if (dir) {
        const int fd = ::dirfd(dir.get());
        while (const dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                // The entry may have vanished since it was listed; it is then left out.
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // DT_FIFO stands for all other kinds, which no branch below counts.
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_FIFO;
            }
            if (type == DT_REG) {
                ++node.files;
            } else if (type == DT_LNK) {
                // Counted when it leads to a regular file; never entered.
                hasLink = true;
                struct stat st;
                // Flag 0 follows the link, so a broken link or one to a folder adds nothing.
                if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++node.files;
            } else if (type == DT_DIR) {
                std::unique_ptr<Node> child;
                if (auto old = previous.find(std::string(name)); old != previous.end()) {
                    child = std::move(old->second);
                    previous.erase(old);
                }
                if (!child) child = std::make_unique<Node>();
                node.children.emplace_back(std::string(name), std::move(child));
            }
        }
    }
    if (watch_) {
        // What is left in previous is no longer a sub-folder here.
        for (auto& [name, gone] : previous) dropWatches(*gone);
    }
    // An unreadable folder or one holding links is read again next time; so is one without a
    // watch, and then every pass looks at the disk.
    node.trusted = dir && !hasLink && state.settledBefore(passStartNs_, trustMargin_);
    if (watch_ && (!watched || hasLink || !dir)) {
        // Distrust makes the next count read this folder again and so raise unwatched_ again;
        // otherwise a later pass could clear the flag and start returning early.
        node.trusted = false;
        unwatched_ = true;
    }
}

namespace {

// Reads a whole tree at once, depth first, unlike readNode. It stats every entry because each
// child needs its own state, and it leaves watch at -1 for watchTree to fill in.
void readTree(MediaCounter::Node& node, const std::string& path, const FileState& state,
              std::int64_t passStartNs, std::chrono::nanoseconds margin, std::uint64_t& read) {
    ++read;
    node.valid = true;
    node.state = state;
    node.files = 0;
    bool hasLink = false;
    DirHandle dir(::opendir(path.c_str()));
    if (dir) {
        const int fd = ::dirfd(dir.get());
        while (const dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                ++node.files;
            } else if (S_ISLNK(st.st_mode)) {
                hasLink = true;
                if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++node.files;
            } else if (S_ISDIR(st.st_mode)) {
                auto child = std::make_unique<MediaCounter::Node>();
                readTree(*child, path + "/" + std::string(name), FileState::of(st), passStartNs,
                         margin, read);
                node.children.emplace_back(std::string(name), std::move(child));
            }
        }
    }
    node.trusted = dir && !hasLink && state.settledBefore(passStartNs, margin);
}

}  // namespace

// Builds trees and counts from its arguments alone. A media directory that cannot be opened gives
// an empty forest, and files lying directly in it are not counted, as in countUncached.
std::shared_ptr<MediaCounter::Forest> MediaCounter::readForest(const fs::path& mediaDir,
                                                               std::chrono::nanoseconds margin) {
    auto forest = std::make_shared<Forest>();
    const std::int64_t passStartNs = wallClockNs();
    DirHandle dir(::opendir(mediaDir.c_str()));
    if (!dir) return forest;
    const int fd = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = (mediaDir / std::string(name)).string();
        if (S_ISLNK(st.st_mode)) {
            // Linked folders are counted afresh each time (see countUncached).
            if (const std::int64_t n = countMediaFiles(path); n > 0) {
                forest->counts.emplace(std::string(name), n);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        auto node = std::make_unique<Node>();
        readTree(*node, path, FileState::of(st), passStartNs, margin, forest->foldersRead);
        // A std::function, because a lambda cannot call itself by name.
        std::function<std::int64_t(const Node&)> total = [&](const Node& n) {
            std::int64_t sum = n.files;
            for (const auto& [childName, child] : n.children) sum += total(*child);
            return sum;
        };
        if (const std::int64_t n = total(*node); n > 0)
            forest->counts.emplace(std::string(name), n);
        forest->trees.emplace_back(std::string(name), std::move(node));
    }
    return forest;
}

// Sets watches on a tree that was read without them. A change made between the reading and the
// watch sends no notice but can show in the state countNode compares.
void MediaCounter::watchTree(Node& node, const std::string& path) {
    if (watch_) {
        const int wd = watch_->add(path, [this](const FolderEvent& e) { onEvent(e); });
        if (wd >= 0) {
            node.watch = wd;
            owners_[wd] = &node;
        } else {
            node.trusted = false;
            unwatched_ = true;
        }
    }
    for (auto& [name, child] : node.children) watchTree(*child, path + "/" + name);
}

// Can be spread over several calls: 5 trees with a budget of 2 leave 3, then 1, and the third call
// returns true. If the counter already has trees of its own, the forest is ignored and the answer
// is true at once.
bool MediaCounter::adopt(Forest& forest, std::size_t budget) {
    if (!cold() && !adopting_) return true;
    if (!adopting_) {
        // Makes cold() false for good, so adopting_ is what lets the following calls continue.
        primed_ = true;
        adopting_ = true;
        foldersRead_ += forest.foldersRead;
    }
    while (!forest.trees.empty()) {
        if (budget == 0) return false;
        --budget;
        auto& [name, node] = forest.trees.back();
        // A folder counted here meanwhile keeps the tree read here.
        if (!trees_.count(name)) {
            watchTree(*node, (mediaDir_ / name).string());
            // Moving the pointer leaves the node at its address, so the entries watchTree put in
            // owners_ stay right.
            trees_.emplace(name, std::move(node));
        }
        forest.trees.pop_back();
    }
    adopting_ = false;
    // The totals of the last pass may predate the trees.
    totals_.clear();
    return true;
}

// Includes files and links as well as folders, in no set order; empty before the first pass.
std::vector<std::string> MediaCounter::folderNames() const {
    std::vector<std::string> names;
    names.reserve(topLevel_.size());
    for (const auto& [name, type] : topLevel_) names.push_back(name);
    return names;
}

}  // namespace zephra::ideas
