// Keeps the version history current. The server's own writes (routes, pipeline, restores) are
// recorded as they happen, with their origin; everything else that changes a note (a peer's
// change, an editor, a script) is found by following the drafts and packages folders (change
// notices, handled once a second, and a sweep at start and after lost notices) and recorded as a
// change found in the folder. A text equal to the note's newest version adds nothing, so the
// notice of the server's own write does not make a second version.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "history/history_store.h"

namespace zephra {
class FolderWatch;
}

namespace zephra::history {

class HistoryFollower {
  public:
    using PolicySource = std::function<RetentionPolicy()>;

    HistoryFollower(boost::asio::any_io_executor loop, HistoryStore& store, fs::path draftsDir,
                    fs::path packagesDir, PolicySource policy,
                    std::chrono::milliseconds tick = std::chrono::seconds(1));
    ~HistoryFollower();

    // Watches the folders, sweeps them once (a note never seen gets its text as a baseline; one
    // changed while the server was off gets a version) and starts the once-a-second tick.
    void start();
    void stop();

    // The server has just written path: its text is taken now and recorded with this origin
    // and detail once the loop is free (at the latest by the next catchUp); nothing for a file
    // outside the two folders.
    void noteWritten(const fs::path& path, Origin origin, std::string_view detail);
    // Handles every notice queued so far and records what changed, now.
    void catchUp();

    // Versions recorded since start (for tests and the status line).
    std::size_t recorded() const { return recorded_; }

  private:
    struct Folder {
        NoteKind kind;
        fs::path dir;
        int watch = -1;
    };
    boost::asio::awaitable<void> run();
    void watchFolders();
    void queueSweep(const Folder& folder);
    void record(NoteKind kind, const fs::path& file, Origin origin, std::string_view detail);
    static std::optional<std::string> readNote(const fs::path& file);
    void storeUnsaved();
    void storeVersion(NoteKind kind, const std::string& name, const std::string& text,
                      Origin origin, std::string_view detail, Clock::time_point at);
    void handlePending(std::size_t limit);
    void pruneIfDue();

    boost::asio::any_io_executor loop_;
    HistoryStore& store_;
    PolicySource policy_;
    std::chrono::milliseconds tick_;
    Folder folders_[2];
    std::shared_ptr<FolderWatch> watch_;
    boost::asio::steady_timer timer_;
    // Files to look at, in the order their notices came; a file once only.
    std::deque<std::pair<NoteKind, fs::path>> pending_;
    std::set<fs::path> pendingSet_;
    // Texts of the server's own writes not stored yet.
    struct Unsaved {
        NoteKind kind;
        std::string name;
        std::string text;
        Origin origin;
        std::string detail;
        Clock::time_point at;
    };
    std::deque<Unsaved> unsaved_;
    // Lets a posted store of unsaved texts know the follower is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::chrono::steady_clock::time_point nextPrune_{};
    std::size_t recorded_ = 0;
    bool stopped_ = false;
};

}  // namespace zephra::history
