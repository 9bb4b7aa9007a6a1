/*
 * Keeps a history of the notes in two folders, drafts and packages, by storing versions of their
 * text in a HistoryStore. Changes arrive two ways: noteWritten takes the text of the server's own
 * writes at once into unsaved_, while folder notices and sweeps only put paths into pending_, read
 * later. A coroutine on the loop stores both in small steps, unsaved_ first, and thins out old
 * versions when no paths are waiting. The queues have no lock, so the methods that touch them must
 * not run at the same time.
 */
#include "history/history_follower.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/folder_watch.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/temp_files.h"

namespace zephra::history {

namespace asio = boost::asio;

namespace {

// Files looked at per step, in one transaction; while a sweep's backlog is long the steps follow
// each other closely, so the loop keeps answering in between.
constexpr std::size_t kPerStep = 100;
// The pause between steps while paths are still waiting; with an empty queue the configured tick
// applies.
constexpr auto kBacklogStep = std::chrono::milliseconds(20);
constexpr auto kPruneEvery = std::chrono::hours(24);

// Accepts "a.md" but not a bare ".md", hidden files or temporary names, so a half-written file is
// not taken for a note.
bool isNoteName(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0 &&
           !isTemporaryName(name) && name[0] != '.';
}

}  // namespace

HistoryFollower::HistoryFollower(asio::any_io_executor loop, HistoryStore& store,
                                 fs::path draftsDir, fs::path packagesDir, PolicySource policy,
                                 std::chrono::milliseconds tick)
    : loop_(loop),
      store_(store),
      policy_(std::move(policy)),
      tick_(tick),
      folders_{{NoteKind::draft, std::move(draftsDir)},
               {NoteKind::package, std::move(packagesDir)}},
      timer_(loop) {}

HistoryFollower::~HistoryFollower() {
    stop();
}

void HistoryFollower::start() {
    watch_ = std::make_shared<FolderWatch>();
    // Watching starts before the sweep, so a note changed while the folders are being listed still
    // raises a notice. A path found both ways is queued once thanks to pendingSet_.
    watchFolders();
    for (const auto& f : folders_) queueSweep(f);
    asio::co_spawn(loop_, run(), asio::detached);
}

void HistoryFollower::stop() {
    stopped_ = true;
    timer_.cancel();
}

void HistoryFollower::watchFolders() {
    if (!watch_ || !watch_->valid()) return;
    for (auto& f : folders_) {
        // Makes repeated calls cheap: only folders without a live watch are tried, including those
        // whose watch was lost or could not be set before.
        if (f.watch >= 0) continue;
        // The callback keeps this pointer, so the elements of folders_ must not move while the
        // watch exists.
        Folder* folder = &f;
        f.watch = watch_->add(f.dir.string(), [this, folder](const FolderEvent& e) {
            // An overflow means notices were lost and there is no telling which files they named,
            // so the whole folder is queued.
            if (e.overflow) {
                queueSweep(*folder);
                return;
            }
            if (e.folderGone) {
                // Marks the folder as unwatched, so that a later watchFolders call tries to add it
                // again.
                folder->watch = -1;
                return;
            }
            if (e.isFolder || e.name.empty()) return;
            const std::string name(e.name);
            if (!isNoteName(name)) return;
            const fs::path file = folder->dir / name;
            // Several notices for one file before it is handled lead to a single read, which picks
            // up the latest text.
            if (pendingSet_.insert(file).second) pending_.emplace_back(folder->kind, file);
        });
    }
}

void HistoryFollower::queueSweep(const Folder& folder) {
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(folder.dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!isNoteName(name)) continue;
        if (pendingSet_.insert(e.path()).second) pending_.emplace_back(folder.kind, e.path());
    }
}

void HistoryFollower::noteWritten(const fs::path& path, Origin origin, std::string_view detail) {
    for (const auto& f : folders_) {
        // Matches only files lying directly in a followed folder, by comparing the paths as
        // written; other paths are ignored.
        if (path.parent_path() != f.dir) continue;
        // The text is taken now (the file may change again); storing it waits until the write's
        // answer has gone, so a save costs its caller only the reading of its own file.
        auto text = readNote(path);
        if (!text) return;
        unsaved_.push_back({f.kind, path.filename().string(), std::move(*text), origin,
                            std::string(detail), Clock::now()});
        // Only the entry that makes the queue non-empty posts the work; later ones are stored by
        // the same call. The weak pointer turns the posted call into a no-op if this object has
        // gone by then.
        if (unsaved_.size() == 1)
            asio::post(loop_, [this, alive = std::weak_ptr<int>(alive_)] {
                if (alive.lock()) storeUnsaved();
            });
        return;
    }
}

std::optional<std::string> HistoryFollower::readNote(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;  // removed or moved: versions stay
    try {
        return readTextFile(file);
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable, or not UTF-8: not a note's text
    }
}

void HistoryFollower::storeUnsaved() {
    if (unsaved_.empty()) return;
    // One batch spans the whole queue. Entries leave from the front, so versions are stored in the
    // order they were written.
    HistoryStore::Batch batch(store_);
    while (!unsaved_.empty()) {
        auto v = std::move(unsaved_.front());
        unsaved_.pop_front();
        storeVersion(v.kind, v.name, v.text, v.origin, v.detail, v.at);
    }
}

void HistoryFollower::storeVersion(NoteKind kind, const std::string& name, const std::string& text,
                                   Origin origin, std::string_view detail, Clock::time_point at) {
    // A folder change to a note with no stored version is its first sighting, not an edit, so it
    // is labelled as the baseline. Other origins are kept as given.
    if (origin == Origin::folder && !store_.latestChecksum(kind, name)) origin = Origin::baseline;
    try {
        if (store_.add(kind, name, text, origin, detail, at)) ++recorded_;
    } catch (const std::exception& e) {
        errorLine(fmt::format("[--] History: could not keep a version of {}: {}", name, e.what()));
    }
}

void HistoryFollower::record(NoteKind kind, const fs::path& file, Origin origin,
                             std::string_view detail) {
    auto text = readNote(file);
    if (!text) return;
    storeVersion(kind, file.filename().string(), *text, origin, detail, Clock::now());
}

void HistoryFollower::handlePending(std::size_t limit) {
    storeUnsaved();  // the server's own writes first: they came before any notice of them
    if (watch_ && watch_->valid()) {
        watch_->drain();
        watchFolders();  // a folder made again after it was removed
    } else {
        for (const auto& f : folders_) queueSweep(f);  // no notices: look at every note
    }
    // Returns before a batch is opened, so an idle tick does not start one.
    if (pending_.empty()) return;
    std::size_t done = 0;
    HistoryStore::Batch batch(store_);
    while (!pending_.empty() && done < limit) {
        // Copies the entry, since pop_front destroys the original. The path also leaves
        // pendingSet_ before the file is read, so that a later notice can queue it again.
        auto [kind, file] = pending_.front();
        pending_.pop_front();
        pendingSet_.erase(file);
        record(kind, file, Origin::folder, {});
        ++done;
    }
}

void HistoryFollower::catchUp() {
    // The cast gives the largest size_t, in effect no limit: the whole backlog is handled in this
    // one call, without returning to the loop in between.
    handlePending(static_cast<std::size_t>(-1));
}

void HistoryFollower::pruneIfDue() {
    const auto now = std::chrono::steady_clock::now();
    // Waits for an empty queue, so thinning out does not compete with a backlog. The steady clock
    // keeps the interval independent of changes to the system time.
    if (now < nextPrune_ || !pending_.empty()) return;
    // Set before the attempt, so a failing prune is tried again after a day rather than on every
    // step.
    nextPrune_ = now + kPruneEvery;
    try {
        // The policy is asked for at each run, so a changed setting applies without a restart.
        const auto dropped = store_.prune(policy_(), Clock::now());
        if (dropped > 0)
            consoleLine(fmt::format("[OK] History: {} old versions thinned out", dropped));
    } catch (const std::exception& e) {
        errorLine(fmt::format("[--] History: thinning out failed: {}", e.what()));
    }
}

asio::awaitable<void> HistoryFollower::run() {
    while (!stopped_) {
        handlePending(kPerStep);
        pruneIfDue();
        timer_.expires_after(pending_.empty() ? tick_ : kBacklogStep);
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // stop() cancels the wait, which then resumes with an error; returning here ends the
        // coroutine without reading any member again.
        if (ec) co_return;
    }
}

}  // namespace zephra::history
