#include "ideas/media_counter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "ideas/draft_parser.h"

namespace zephra::ideas {

struct MediaCounter::Node {
    bool valid = false;
    bool trusted = false;
    FileState state;
    std::int64_t files = 0;  // regular files directly inside
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;  // sub-folders
};

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

MediaCounter::MediaCounter(fs::path mediaDir, std::chrono::nanoseconds trustMargin)
    : mediaDir_(std::move(mediaDir)), trustMargin_(trustMargin) {}

MediaCounter::~MediaCounter() = default;

void MediaCounter::beginPass() {
    passStartNs_ = wallClockNs();
    topLevel_.clear();
    DirHandle dir(::opendir(mediaDir_.c_str()));
    if (dir) {
        while (const dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            topLevel_.emplace(name, e->d_type);
        }
    }
    for (auto it = trees_.begin(); it != trees_.end();) {
        it = topLevel_.count(it->first) ? std::next(it) : trees_.erase(it);
    }
}

std::int64_t MediaCounter::count(std::string_view ideaName) {
    if (ideaName.empty() || ideaName == "." || ideaName == "..") return 0;
    auto top = topLevel_.find(std::string(ideaName));
    if (top == topLevel_.end()) return 0;
    const std::string path = (mediaDir_ / top->first).string();
    unsigned char type = top->second;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return 0;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    // A linked folder is counted afresh each time: its target can change without a trace here.
    if (type == DT_LNK) return countMediaFiles(path);
    if (type != DT_DIR) return 0;
    auto& node = trees_[top->first];
    if (!node) node = std::make_unique<Node>();
    return countNode(*node, path);
}

std::int64_t MediaCounter::countNode(Node& node, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        node = Node{};
        return 0;
    }
    const FileState state = FileState::of(st);
    if (!(node.valid && node.trusted && node.state == state)) readNode(node, path, state);
    std::int64_t total = node.files;
    for (auto& [name, child] : node.children) total += countNode(*child, path + "/" + name);
    return total;
}

void MediaCounter::readNode(Node& node, const std::string& path, const FileState& state) {
    ++foldersRead_;
    std::unordered_map<std::string, std::unique_ptr<Node>> previous;
    for (auto& [name, child] : node.children) previous.emplace(name, std::move(child));
    node.children.clear();
    node.files = 0;
    node.valid = true;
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
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
                if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++node.files;
            } else if (type == DT_DIR) {
                std::unique_ptr<Node> child;
                if (auto old = previous.find(std::string(name)); old != previous.end()) {
                    child = std::move(old->second);
                }
                if (!child) child = std::make_unique<Node>();
                node.children.emplace_back(std::string(name), std::move(child));
            }
        }
    }
    // An unreadable folder or one holding links is read again next time.
    node.trusted = dir && !hasLink && state.settledBefore(passStartNs_, trustMargin_);
}

}  // namespace zephra::ideas
