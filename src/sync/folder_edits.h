// FolderEdits: drafts changed in the drafts folder by other programs (an editor, a file-sync
// tool, a script) enter the ledger as the route edits do, so they reach the sync peers. The
// folder's change notices name what changed (a sweep of the folder stands in where notices are
// not available); a name is looked at once it has been quiet for a second, so an editor's "write
// a temporary file, rename it over the draft" and a burst of saves each make one entry with the
// last text. A state the ledger already knows (the server's own writes: route and pipeline edits,
// peers' entries applied, conflict copies, offline drafts and captures not yet flushed) makes
// no entry, so nothing the server wrote comes back as a folder edit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sync/remote_applier.h"

namespace zephra {

class FolderWatch;
class SyncLedger;

class FolderEdits {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    // True when a capture waiting in the offline queue wrote this text to the draft.
    using QueuedText = std::function<bool(const std::string& entityId, const std::string& text)>;

    static constexpr std::chrono::milliseconds kQuiet{1000};

    // useNotices false always sweeps (also what happens where notices cannot be had).
    FolderEdits(SyncLedger& ledger, SyncFolders folders, QueuedText queued = {},
                bool useNotices = true);
    ~FolderEdits();
    FolderEdits(const FolderEdits&) = delete;
    FolderEdits& operator=(const FolderEdits&) = delete;

    // Takes the folder as it is now; nothing is recorded for what is already there. With record
    // false the folder is not followed until a tick with record true.
    void start(SteadyTime now, bool record = true);
    // Collects what changed since the last call; names quiet since kQuiet that differ from what
    // the ledger knows each record one entry (in one transaction). With record false nothing is
    // followed, and the first call with record true takes the folder as it is then (what
    // changed while recording was off is not recorded). Returns the number of entries recorded.
    std::size_t tick(SteadyTime now, bool record);

    bool watched() const { return watchId_ >= 0; }

  private:
    // What a name was when last looked at: identity, size and change time; nothing when absent.
    struct Look {
        bool present = false;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t changedNs = 0;
        bool operator==(const Look&) const = default;
    };
    struct Pending {
        SteadyTime since;
        Look look;
    };

    static bool isDraftName(const std::string& name);
    Look _look(const std::string& name) const;
    void _notice(const std::string& name, SteadyTime now);
    void _sweep(SteadyTime now);
    void _watch();
    // Drops what is pending and takes the folder's present drafts as known.
    void _takeAsItIs(SteadyTime now);
    // Records what the name's current state means, when it is new to the ledger.
    std::size_t _settle(const std::string& name);
    bool _offlineDraftExplains(const std::string& name, const std::optional<std::string>& text);

    SyncLedger& ledger_;
    SyncFolders folders_;
    QueuedText queued_;
    bool useNotices_;
    std::unique_ptr<FolderWatch> watch_;
    int watchId_ = -1;
    bool sweepNeeded_ = true;
    bool paused_ = false;
    std::map<std::string, Look> known_;  // present draft files as last settled
    std::map<std::string, Pending> pending_;
    std::set<std::string> noticed_;  // named by notices since the last tick
};

}  // namespace zephra
