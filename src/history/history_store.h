// The version history of the drafts and packages: every text a note has had, kept in history.db
// in the data directory (never in the Markdown folders). A version is stored compressed against
// its note's latest full version (a keyframe), so a small edit of a long note costs little; the
// retention rule thins old versions out and a size cap bounds the whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zephra::history {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Which folder a note lives in.
enum class NoteKind { draft, package };
std::string_view kindText(NoteKind kind);
// Nothing for another text.
std::optional<NoteKind> kindFromText(std::string_view text);

// Where a version came from.
enum class Origin {
    app,       // the server's own routes and pipeline
    restore,   // a restore of an earlier version
    folder,    // found changed in the folder: another program, or a peer's change applied
    baseline,  // the text found when the history first saw the note
};
std::string_view originText(Origin origin);
std::optional<Origin> originFromText(std::string_view text);

struct VersionInfo {
    std::int64_t id = 0;
    NoteKind kind = NoteKind::draft;
    std::string name;  // file name
    std::string time;  // UTC ISO-8601
    std::uint64_t size = 0;
    Origin origin = Origin::app;
    std::string detail;  // e.g. the route's action ("update", "create")
};

struct Version {
    VersionInfo info;
    std::string text;
};

// How long versions are kept: every version of the last keepAllDays, then the last of each day
// up to keepDailyDays, then the last of each week up to keepWeeklyDays; older ones go. A note's
// newest version always stays. maxBytes (0: no cap) bounds the stored size: the oldest versions
// go first.
struct RetentionPolicy {
    int keepAllDays = 7;
    int keepDailyDays = 30;
    int keepWeeklyDays = 365;
    std::uint64_t maxBytes = 0;
};

class HistoryStore {
  public:
    static constexpr std::string_view kFileName = "history.db";

    // Opens (creating) the database at path; throws with the path when it cannot.
    explicit HistoryStore(const fs::path& path);
    ~HistoryStore();

    // Stores text as the note's newest version unless it equals the newest one already kept;
    // returns the new version's id, or nothing when nothing was stored.
    std::optional<std::int64_t> add(NoteKind kind, std::string_view name, std::string_view text,
                                    Origin origin, std::string_view detail, Clock::time_point at);
    // The SHA-256 (hex) of the note's newest version; nothing for a note without history.
    std::optional<std::string> latestChecksum(NoteKind kind, std::string_view name) const;

    // The note's versions, newest first.
    std::vector<VersionInfo> list(NoteKind kind, std::string_view name) const;
    std::optional<Version> read(std::int64_t id) const;

    // Applies the retention policy as of now; returns how many versions went.
    std::size_t prune(const RetentionPolicy& policy, Clock::time_point now);
    // Groups the adds made while it lives into one transaction (committed when it goes).
    class Batch {
      public:
        explicit Batch(HistoryStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        HistoryStore& store_;
    };

    // Bytes of compressed text held.
    std::uint64_t storedBytes() const;
    std::int64_t versionCount() const;

  private:
    std::string decode(std::int64_t id) const;
    void dropUnreferencedHiddenRows();

    std::unique_ptr<SQLite::Database> db_;
};

// The SHA-256 of text, lower-case hex.
std::string textChecksum(std::string_view text);

}  // namespace zephra::history
