/*
 * Stores each text of a note as a row in SQLite, either deflated whole (a keyframe) or deflated
 * with the keyframe's text as dictionary. Adding hashes the text, looks for the note's newest
 * keyframe and keeps the smaller form that pays; reading goes back through decode(), which fetches
 * the keyframe first where there is one. Pruning hides rows before it deletes them, because a
 * hidden keyframe may still be needed to decode a visible version. Row ids, not times, decide
 * which version is newest.
 */
#include "history/history_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <sodium.h>
#include <zlib.h>

#include <map>
#include <set>
#include <stdexcept>

#include "core/sqlite_db.h"
#include "core/time_format.h"

namespace zephra::history {

namespace {

// A version is stored against its note's keyframe while that saves at least this share.
constexpr double kDeltaWorthIt = 0.6;
// Versions compressed against one keyframe before the next full one.
constexpr int kMaxDeltasPerKeyframe = 64;

// Raw deflate, primed with dictionary (the keyframe's text) when one is given.
std::string deflateText(std::string_view text, std::string_view dictionary) {
    // Negative window bits mean raw deflate: no header and no checksum, so inflateText() must use
    // the same setting and check the length itself.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib could not start");
    // The dictionary must be set before the first deflate() call. Deflate looks back 32 KB at
    // most, so only the end of a longer keyframe can help.
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    // deflateBound() gives the worst-case size, so a single Z_FINISH call can complete the stream;
    // out is cut to the real length afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib could not compress a version");
    return out;
}

std::string inflateText(std::string_view data, std::uint64_t size, std::string_view dictionary) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("zlib could not start");
    // Raw data carries no dictionary id, so zlib cannot tell that a wrong text was given here; the
    // caller must pass exactly the text used for compressing.
    if (!dictionary.empty())
        inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    std::string out(size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const auto got = z.total_out;
    inflateEnd(&z);
    // The stream must end and give exactly size bytes. For an empty text there is no room for
    // output, and zlib may then report Z_BUF_ERROR, which is accepted.
    if ((rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && size == 0)) || got != size)
        throw std::runtime_error("A stored version is damaged");
    return out;
}

// Reads columns by position, so the query must select kInfoColumns in that order. An unknown kind
// reads as draft and an unknown origin as folder, rather than failing the whole list.
VersionInfo infoFrom(SQLite::Statement& q) {
    VersionInfo v;
    v.id = q.getColumn(0).getInt64();
    v.kind = kindFromText(q.getColumn(1).getString()).value_or(NoteKind::draft);
    v.name = q.getColumn(2).getString();
    v.time = q.getColumn(3).getString();
    v.size = static_cast<std::uint64_t>(q.getColumn(4).getInt64());
    v.origin = originFromText(q.getColumn(5).getString()).value_or(Origin::folder);
    v.detail = q.getColumn(6).getString();
    return v;
}

constexpr const char* kInfoColumns = "id, kind, name, time, size, origin, detail";

}  // namespace

std::string_view kindText(NoteKind kind) {
    return kind == NoteKind::package ? "package" : "draft";
}

std::optional<NoteKind> kindFromText(std::string_view text) {
    if (text == "draft") return NoteKind::draft;
    if (text == "package") return NoteKind::package;
    return std::nullopt;
}

std::string_view originText(Origin origin) {
    switch (origin) {
        case Origin::app:
            return "app";
        case Origin::restore:
            return "restore";
        case Origin::folder:
            return "folder";
        case Origin::baseline:
            return "baseline";
    }
    // Reached only for a value outside the enum.
    return "folder";
}

std::optional<Origin> originFromText(std::string_view text) {
    // Tries each origin against originText(), so the two directions cannot disagree. An origin
    // left out of this list would be stored but read back as folder by infoFrom().
    for (Origin o : {Origin::app, Origin::restore, Origin::folder, Origin::baseline})
        if (originText(o) == text) return o;
    return std::nullopt;
}

std::string textChecksum(std::string_view text) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Two digits for each of the 32 bytes and the closing NUL: 65 characters.
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

HistoryStore::HistoryStore(const fs::path& path)
    : db_(openDatabase(path, DatabaseOptions{false, true, false})) {
    // AUTOINCREMENT never hands out an id again, even after its row was deleted, so a higher id is
    // a later add; every "newest" query here relies on that.
    db_->exec(
        "CREATE TABLE IF NOT EXISTS versions("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " kind TEXT NOT NULL, name TEXT NOT NULL, time TEXT NOT NULL, size INTEGER NOT NULL,"
        " origin TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '', sha256 TEXT NOT NULL,"
        // NULL: data is the whole text; else data is compressed against that row's text.
        " base_id INTEGER,"
        " data BLOB NOT NULL,"
        // 0: thinned out by the retention rule but still the base of a kept version.
        " visible INTEGER NOT NULL DEFAULT 1);"
        "CREATE INDEX IF NOT EXISTS idx_versions_note ON versions(kind, name, id);"
        "CREATE INDEX IF NOT EXISTS idx_versions_base ON versions(base_id);");
}

// Defined here because the header only forward-declares SQLite::Database, and the unique_ptr needs
// the full type to delete it.
HistoryStore::~HistoryStore() = default;

std::optional<std::string> HistoryStore::latestChecksum(NoteKind kind,
                                                        std::string_view name) const {
    SQLite::Statement q(*db_,
                        "SELECT sha256 FROM versions WHERE kind = ? AND name = ? AND visible = 1 "
                        "ORDER BY id DESC LIMIT 1");
    q.bind(1, std::string(kindText(kind)));
    q.bind(2, std::string(name));
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

std::optional<std::int64_t> HistoryStore::add(NoteKind kind, std::string_view name,
                                              std::string_view text, Origin origin,
                                              std::string_view detail, Clock::time_point at) {
    const std::string sum = textChecksum(text);
    // Only the newest version is compared: a note going from A to B and back to A gets three
    // versions.
    if (latestChecksum(kind, name) == sum) return std::nullopt;

    // The note's newest keyframe and how many versions lean on it.
    std::optional<std::int64_t> keyframe;
    int deltas = 0;
    {
        // No filter on visible: a keyframe hidden by prune() keeps its text while versions need
        // it, and can serve as base for new ones.
        SQLite::Statement q(*db_,
                            "SELECT id, (SELECT count(*) FROM versions d WHERE d.base_id = k.id) "
                            "FROM versions k WHERE kind = ? AND name = ? AND base_id IS NULL "
                            "ORDER BY id DESC LIMIT 1");
        q.bind(1, std::string(kindText(kind)));
        q.bind(2, std::string(name));
        if (q.executeStep()) {
            keyframe = q.getColumn(0).getInt64();
            deltas = q.getColumn(1).getInt();
        }
    }
    std::string full = deflateText(text, {});
    std::string data = full;
    std::optional<std::int64_t> base;
    // With 64 versions already on the keyframe, the next is stored whole and becomes the keyframe
    // for those after it.
    if (keyframe && deltas < kMaxDeltasPerKeyframe) {
        std::string delta = deflateText(text, decode(*keyframe));
        // With a full form of 1000 bytes, a delta of 500 is taken and one of 700 is not; the
        // version then becomes a new keyframe.
        if (static_cast<double>(delta.size()) < kDeltaWorthIt * static_cast<double>(full.size())) {
            data = std::move(delta);
            base = keyframe;
        }
    }
    SQLite::Statement ins(*db_,
                          "INSERT INTO versions(kind, name, time, size, origin, detail, sha256, "
                          "base_id, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, std::string(kindText(kind)));
    ins.bind(2, std::string(name));
    ins.bind(3, isoUtc(at));
    ins.bind(4, static_cast<std::int64_t>(text.size()));
    ins.bind(5, std::string(originText(origin)));
    ins.bind(6, std::string(detail));
    ins.bind(7, sum);
    // Binding without a value stores NULL, which marks the row as a keyframe.
    if (base)
        ins.bind(8, *base);
    else
        ins.bind(8);
    ins.bind(9, data.data(), static_cast<int>(data.size()));
    ins.exec();
    return db_->getLastInsertRowid();
}

std::vector<VersionInfo> HistoryStore::list(NoteKind kind, std::string_view name) const {
    SQLite::Statement q(*db_, fmt::format("SELECT {} FROM versions WHERE kind = ? AND name = ? "
                                          "AND visible = 1 ORDER BY id DESC",
                                          kInfoColumns));
    q.bind(1, std::string(kindText(kind)));
    q.bind(2, std::string(name));
    std::vector<VersionInfo> out;
    while (q.executeStep()) out.push_back(infoFrom(q));
    return out;
}

// Ignores visible, since a hidden keyframe must still be decodable. add() only uses keyframes as
// base, so the recursion goes one level deep.
std::string HistoryStore::decode(std::int64_t id) const {
    SQLite::Statement q(*db_, "SELECT size, base_id, data FROM versions WHERE id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw std::runtime_error("A stored version is missing");
    const auto size = static_cast<std::uint64_t>(q.getColumn(0).getInt64());
    const bool hasBase = !q.getColumn(1).isNull();
    const std::int64_t base = hasBase ? q.getColumn(1).getInt64() : 0;
    const auto blob = q.getColumn(2);
    const std::string data(static_cast<const char*>(blob.getBlob()),
                           static_cast<std::size_t>(blob.getBytes()));
    return inflateText(data, size, hasBase ? decode(base) : std::string());
}

std::optional<Version> HistoryStore::read(std::int64_t id) const {
    SQLite::Statement q(
        *db_, fmt::format("SELECT {} FROM versions WHERE id = ? AND visible = 1", kInfoColumns));
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    Version v;
    v.info = infoFrom(q);
    v.text = decode(id);
    return v;
}

// Collects the ids to drop first, then hides them and deletes what nothing needs in one
// transaction; an exception before the commit rolls it all back.
std::size_t HistoryStore::prune(const RetentionPolicy& policy, Clock::time_point now) {
    using namespace std::chrono;
    struct Row {
        std::int64_t id;
        std::string note;
        Clock::time_point time;
    };
    std::vector<Row> rows;  // newest first within each note
    {
        SQLite::Statement q(*db_,
                            "SELECT id, kind || '/' || name, time FROM versions WHERE visible = 1 "
                            "ORDER BY kind, name, id DESC");
        // A time that cannot be parsed counts as now, giving the version age zero.
        while (q.executeStep())
            rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                            parseIsoUtc(q.getColumn(2).getString()).value_or(now)});
    }
    // Whole days since 1970-01-01 UTC. Divided by 7 they give weeks that start on a Thursday, as
    // that day was one.
    const auto dayOf = [](Clock::time_point t) {
        return duration_cast<hours>(t.time_since_epoch()).count() / 24;
    };
    std::vector<std::int64_t> drop;
    std::string note;
    std::set<std::int64_t> daysKept, weeksKept;
    for (const auto& r : rows) {
        // The key always contains a slash, so the first row differs from the empty start value and
        // begins a note.
        if (r.note != note) {  // a note's newest version always stays
            note = r.note;
            daysKept = {dayOf(r.time)};
            weeksKept = {dayOf(r.time) / 7};
            continue;
        }
        const auto age = now - r.time;
        const auto day = dayOf(r.time);
        bool keep = false;
        // With the defaults, an age of exactly 7 days falls in the daily tier, 30 in the weekly
        // one, and 365 is dropped. Rows come newest first, so the insert succeeds for the last
        // version of a day or week.
        if (age < hours(24) * policy.keepAllDays)
            keep = true;
        else if (age < hours(24) * policy.keepDailyDays)
            keep = daysKept.insert(day).second;
        else if (age < hours(24) * policy.keepWeeklyDays)
            keep = weeksKept.insert(day / 7).second;
        // Versions kept by another tier also claim their day and week. If day 20001 was kept as a
        // daily, an older version of day 19999 in the weekly tier goes, as both are in week 2857.
        daysKept.insert(day);
        weeksKept.insert(day / 7);
        if (!keep) drop.push_back(r.id);
    }
    SQLite::Transaction tx(*db_);
    SQLite::Statement hide(*db_, "UPDATE versions SET visible = 0 WHERE id = ?");
    for (auto id : drop) {
        hide.bind(1, id);
        hide.exec();
        hide.reset();
    }
    std::size_t dropped = drop.size();
    if (policy.maxBytes > 0) {
        // The oldest versions that are not their note's newest, until the store fits.
        SQLite::Statement oldest(
            *db_,
            "SELECT v.id, length(v.data) FROM versions v WHERE v.visible = 1 AND v.id < "
            "(SELECT max(n.id) FROM versions n WHERE n.kind = v.kind AND n.name = v.name) "
            "ORDER BY v.id");
        std::uint64_t stored = storedBytes();
        std::vector<std::int64_t> more;
        while (stored > policy.maxBytes && oldest.executeStep()) {
            more.push_back(oldest.getColumn(0).getInt64());
            const auto bytes = static_cast<std::uint64_t>(oldest.getColumn(1).getInt64());
            // Unsigned, so it stops at zero instead of wrapping.
            stored = stored > bytes ? stored - bytes : 0;
        }
        // Ends the read before the updates change the rows it selects from.
        oldest.reset();
        for (auto id : more) {
            hide.bind(1, id);
            hide.exec();
            hide.reset();
        }
        dropped += more.size();
    }
    dropUnreferencedHiddenRows();
    tx.commit();
    return dropped;
}

void HistoryStore::dropUnreferencedHiddenRows() {
    // Only visible dependants hold a row. If keyframe 5 is hidden with 6 hidden and 7 visible on
    // it, 6 goes and 5 stays; once 7 is hidden too, 5 and 7 go in one pass.
    db_->exec(
        "DELETE FROM versions WHERE visible = 0 AND NOT EXISTS "
        "(SELECT 1 FROM versions d WHERE d.base_id = versions.id AND d.visible = 1)");
}

HistoryStore::Batch::Batch(HistoryStore& store) : store_(store) {
    // SQLite does not nest BEGIN, so neither a second Batch nor prune() can run on this store
    // while one lives.
    store_.db_->exec("BEGIN");
}

HistoryStore::Batch::~Batch() {
    // A destructor must not throw, so a failed commit is caught here and rolled back, which undoes
    // the batch's adds and leaves the connection free for the next transaction.
    try {
        store_.db_->exec("COMMIT");
    } catch (const std::exception&) {
        try {
            store_.db_->exec("ROLLBACK");
        } catch (const std::exception&) {
        }
    }
}

std::uint64_t HistoryStore::storedBytes() const {
    // Hidden rows count as well, since their data is still held; coalesce turns the NULL sum of an
    // empty table into 0.
    SQLite::Statement q(*db_, "SELECT coalesce(sum(length(data)), 0) FROM versions");
    q.executeStep();
    return static_cast<std::uint64_t>(q.getColumn(0).getInt64());
}

std::int64_t HistoryStore::versionCount() const {
    SQLite::Statement q(*db_, "SELECT count(*) FROM versions WHERE visible = 1");
    q.executeStep();
    return q.getColumn(0).getInt64();
}

}  // namespace zephra::history
