#include "search/search_index.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <charconv>
#include <future>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "core/log.h"
#include "core/sqlite_db.h"
#include "core/text.h"
#include "search/match_functions.h"
#include "search/snippet.h"
#include "search/stored_text.h"

namespace zephra::search {

namespace {

// Raised when the layout changes; an index of another version is made again from the files.
constexpr int kSchemaVersion = 5;

constexpr const char* kSchema[] = {
    // lengths: the number of index positions of each fts column (DocumentLengths), four bytes
    // each, least significant first.
    R"(CREATE TABLE docs (
        id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL,
        name TEXT NOT NULL,
        status TEXT NOT NULL,
        device INTEGER NOT NULL,
        inode INTEGER NOT NULL,
        size INTEGER NOT NULL,
        mtime_ns INTEGER NOT NULL,
        ctime_ns INTEGER NOT NULL,
        trusted INTEGER NOT NULL,
        lengths BLOB NOT NULL,
        body BLOB NOT NULL,
        UNIQUE (kind, name)))",
    // The fts table's text, read from the compressed copies in docs (stored_text.h).
    R"(CREATE VIEW fts_content AS SELECT id, stored_field(body, 0) AS title,
        stored_field(body, 1) AS text, stored_field(body, 2) AS tags,
        stored_field(body, 3) AS transcript, stored_field(body, 4) AS summary,
        stored_field(body, 5) AS comments FROM docs)",
    // The prefix tables hold, for every 1-, 2-, 3- and 4-character start of a word, the list of
    // the files with such a word: a short prefix* (the search box sends one from the first
    // letter typed) is read as one list instead of merged from the lists of all the words it
    // starts. The column sizes are kept in docs.lengths and the text in docs.body, not in tables
    // of the index's own.
    R"(CREATE VIRTUAL TABLE fts USING fts5(
        title, text, tags, transcript, summary, comments,
        tokenize = 'zephra', prefix = '1 2 3', columnsize = 0,
        content = 'fts_content', content_rowid = 'id'))",
};

// The shortest and longest prefix the prefix tables hold, in characters.
constexpr std::size_t kShortestTablePrefix = 1;
constexpr std::size_t kLongestTablePrefix = 3;

// The fts columns in the order a matched field is reported.
constexpr std::array<const char*, 6> kFieldNames = {"title",      "tags",    "text",
                                                    "transcript", "summary", "comments"};
constexpr std::array<int, 6> kFieldColumns = {0, 2, 1, 3, 4, 5};

// Marks the snippets put around matched characters; removed from indexed text beforehand.
constexpr char kOpen = '\x01';
constexpr char kClose = '\x02';

std::string withoutMarks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != kOpen && c != kClose) out += c;
    }
    return out;
}

DocKind kindOf(std::string_view text) {
    return text == "package" ? DocKind::Package : DocKind::Draft;
}

using Ranked = RankedMatch;

// Higher scores first; equal scores in the order the files were indexed.
bool ranksBefore(const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
}

// The best `keep` matches, best first.
class TopMatches {
  public:
    explicit TopMatches(std::size_t keep) : keep_(keep) {}

    void offer(const Ranked& match) {
        if (keep_ == 0) return;
        if (heap_.size() < keep_) {
            heap_.push_back(match);
            std::push_heap(heap_.begin(), heap_.end(), ranksBefore);  // the worst on top
        } else if (ranksBefore(match, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranksBefore);
            heap_.back() = match;
            std::push_heap(heap_.begin(), heap_.end(), ranksBefore);
        }
    }

    std::vector<Ranked> best() && {
        std::sort_heap(heap_.begin(), heap_.end(), ranksBefore);
        return std::move(heap_);
    }

  private:
    std::size_t keep_;
    std::vector<Ranked> heap_;
};

// True when a term of the query is a prefix the prefix tables do not hold (a phrase's last word,
// a word of more than four characters, or with characters that split it into words):
// FTS5 merges the lists of all the words it starts each time the query is run.
bool hasPrefixWithoutTable(const ParsedQuery& query) {
    for (const QueryTerm& term : query.terms) {
        if (!term.prefix) continue;
        if (term.phrase) return true;
        std::size_t characters = 0;
        for (std::size_t i = 0; i < term.text.size(); ++characters) {
            if (!isWordCharacter(decodeAt(term.text, i))) return true;
        }
        if (characters < kShortestTablePrefix || characters > kLongestTablePrefix) return true;
    }
    return false;
}

// Above this many matches, a query with a phrase makes the page's snippets in one run of the query
// per result rather than one run over all the matches: the positions of a phrase of common words
// are checked at 1-2 µs per match, while a run for one file seeks its lists (50-100 µs).
constexpr std::int64_t kManyPhraseMatches = 1000;

// Above this many matches, any query makes the page's snippets one result at a time: one run
// between the page's first and last file goes through most of the matches (tenths of a
// microsecond each), 20 runs for one file each seek their lists.
constexpr std::int64_t kManyMatches = 10000;

// How the page's snippets are made: one run of the query per result, or one run over the matches
// that leaves the others out. Words and prefixes cost a few tenths of a microsecond per match (a
// run over 10,000 costs less than 20 seeks); a prefix without a table costs a merge per run.
bool snippetsPerResult(const ParsedQuery& query, std::int64_t total) {
    if (total <= kManyPhraseMatches || hasPrefixWithoutTable(query)) return false;
    if (total > kManyMatches) return true;
    return std::any_of(query.terms.begin(), query.terms.end(),
                       [](const QueryTerm& t) { return t.phrase && !t.excluded; });
}

// Above this many matches, the matches with a wanted phrase in the title or the tags are ranked
// first (see search()).
constexpr std::int64_t kTieredMatches = 2000;

// The columns whose weight makes a match there outrank matches elsewhere: title and tags.
constexpr unsigned kStrongColumns = 1U << 0 | 1U << 2;

std::string joined(const std::vector<const QueryTerm*>& terms, std::string_view separator) {
    std::string out;
    for (const QueryTerm* term : terms) {
        if (!out.empty()) out += separator;
        out += matchString(*term);
    }
    return out;
}

std::string lengthsBlob(const DocumentLengths::Lengths& lengths) {
    std::string out;
    for (std::uint32_t n : lengths) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(n >> shift & 0xFF);
    }
    return out;
}

DocumentLengths::Lengths lengthsOf(const void* blob, int size) {
    DocumentLengths::Lengths lengths{};
    const auto* bytes = static_cast<const unsigned char*>(blob);
    for (std::size_t c = 0; c < kColumnCount && static_cast<int>(c * 4 + 4) <= size; ++c) {
        std::uint32_t n = 0;
        for (int k = 3; k >= 0; --k) n = n << 8 | bytes[c * 4 + static_cast<std::size_t>(k)];
        lengths[c] = n;
    }
    return lengths;
}

void removeDatabaseFiles(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(fs::path(path.string() + suffix), ec);
    }
}

}  // namespace

// Ranks and counts the matches in a range of rows on one connection: the index's own, or one of
// its own, read-only, for a helper thread.
class SearchIndex::Ranker {
  public:
    explicit Ranker(SQLite::Database& db) : db_(&db) {}
    Ranker(const fs::path& path, const DocumentLengths* lengths)
        : own_(std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READONLY)),
          db_(own_.get()) {
        registerTextTokenizer(db_->getHandle());
        registerStoredText(db_->getHandle());
        registerMatchFunctions(db_->getHandle(), lengths);
        db_->exec("PRAGMA mmap_size = " + std::to_string(kMapBytes));
        db_->exec("PRAGMA cache_size = -" + std::to_string(kCacheKiB));
    }

    std::int64_t count(const std::string& match, std::int64_t low, std::int64_t high) {
        if (!count_) {
            count_ = std::make_unique<SQLite::Statement>(
                *db_, "SELECT count(*) FROM fts WHERE fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3");
        }
        SQLite::Statement& q = *count_;
        q.reset();
        q.bind(1, match);
        q.bind(2, low);
        q.bind(3, high);
        q.executeStep();
        const std::int64_t n = q.getColumn(0).getInt64();
        q.reset();
        return n;
    }

    PartResult rank(const std::string& match, const std::vector<double>& idf, std::size_t keep,
                    std::int64_t low, std::int64_t high) {
        std::unique_ptr<SQLite::Statement>& slot = rankers_[idf.size()];
        if (!slot) {
            std::string args;
            for (std::size_t k = 0; k < idf.size(); ++k) args += ", ?" + std::to_string(k + 4);
            slot = std::make_unique<SQLite::Statement>(
                *db_, "SELECT rowid, " + std::string(kMatchRankFunction) + "(fts" + args +
                          ") FROM fts WHERE fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3");
        }
        SQLite::Statement& q = *slot;
        q.reset();
        q.bind(1, match);
        q.bind(2, low);
        q.bind(3, high);
        for (std::size_t k = 0; k < idf.size(); ++k) q.bind(static_cast<int>(k + 4), idf[k]);
        TopMatches top(keep);
        PartResult out;
        while (q.executeStep()) {
            ++out.count;
            top.offer({q.getColumn(1).getDouble(), q.getColumn(0).getInt64()});
        }
        q.reset();
        out.best = std::move(top).best();
        return out;
    }

  private:
    std::unique_ptr<SQLite::Database> own_;
    SQLite::Database* db_;
    std::unique_ptr<SQLite::Statement> count_;
    std::map<std::size_t, std::unique_ptr<SQLite::Statement>> rankers_;
};

std::string_view kindText(DocKind kind) {
    return kind == DocKind::Package ? "package" : "draft";
}

SearchIndex::SearchIndex(const fs::path& path, Check check) : path_(path) {
    try {
        open(false);
        if (check == Check::Now) verify();
    } catch (const std::exception& e) {
        remake(e.what());
    }
}

SearchIndex::~SearchIndex() = default;

void SearchIndex::check() {
    try {
        verify();
    } catch (const std::exception& e) {
        remake(e.what());
    }
}

void SearchIndex::closeStatements() {
    for (auto* slot : {&insertDoc_, &updateDoc_, &dropText_, &insert_, &findId_, &dropDoc_, &count_,
                       &pageRow_}) {
        slot->reset();
    }
    rankers_.clear();
    pool_.reset();
    helpers_.clear();
    ranker_.reset();
}

void SearchIndex::remake(const std::string& why) {
    moduleLog("Search", "Index " + path_.string() + " unusable (" + why +
                            "); making it again from the files");
    closeStatements();
    db_.reset();
    removeDatabaseFiles(path_);
    open(true);
}

void SearchIndex::open(bool fresh) {
    lengths_.clear();
    frequencies_.clear();
    db_ = openDatabase(path_, {.synchronousNormal = true});
    registerTextTokenizer(db_->getHandle());
    registerStoredText(db_->getHandle());
    registerMatchFunctions(db_->getHandle(), &lengths_);
    tokenizer_ = TextTokenizer::create(ftsApi(db_->getHandle()));
    ranker_ = std::make_unique<Ranker>(*db_);
    // Searches read the index through a memory map rather than copying pages; deleted pages need
    // no zeroing (the index only holds what the folders hold).
    db_->exec("PRAGMA mmap_size = " + std::to_string(kMapBytes));
    db_->exec("PRAGMA cache_size = -" + std::to_string(kCacheKiB));
    db_->exec("PRAGMA secure_delete = OFF");
    // Reads the first page: a file that is no database fails here already.
    const int version = db_->execAndGet("PRAGMA user_version").getInt();
    if (version == kSchemaVersion) {
        // The lengths are read with the rest of the file (verify) or at first need.
        rebuilt_ = fresh;
        lengthsLoaded_ = false;
        return;
    }
    if (version != 0 || db_->tableExists("docs")) throw std::runtime_error("another layout");
    // Pages FTS5's merges leave free go back to the file system (checkpoint()).
    db_->exec("PRAGMA auto_vacuum = INCREMENTAL");
    SQLite::Transaction transaction(*db_);
    for (const char* statement : kSchema) db_->exec(statement);
    db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    transaction.commit();
    rebuilt_ = true;
    lengthsLoaded_ = true;
}

void SearchIndex::loadLengths() {
    lengths_.clear();
    lengthsLoaded_ = true;
    SQLite::Statement q(*db_, "SELECT id, lengths FROM docs");
    while (q.executeStep()) {
        const SQLite::Column blob = q.getColumn(1);
        lengths_.set(q.getColumn(0).getInt64(), lengthsOf(blob.getBlob(), blob.getBytes()));
    }
}

void SearchIndex::verify() {
    // Reads every page.
    SQLite::Statement check(*db_, "PRAGMA quick_check");
    if (!check.executeStep() || check.getColumn(0).getString() != "ok") {
        throw std::runtime_error("quick_check failed");
    }
    // The FTS tables must be readable too (their pages are, the check read them).
    db_->execAndGet("SELECT count(*) FROM fts_data");
    loadLengths();
}

std::vector<StoredFile> SearchIndex::storedFiles() {
    SQLite::Statement q(*db_,
                        "SELECT kind, name, device, inode, size, mtime_ns, ctime_ns, trusted "
                        "FROM docs");
    std::vector<StoredFile> out;
    while (q.executeStep()) {
        StoredFile f;
        f.kind = kindOf(q.getColumn(0).getString());
        f.name = q.getColumn(1).getString();
        f.state.device = static_cast<std::uint64_t>(q.getColumn(2).getInt64());
        f.state.inode = static_cast<std::uint64_t>(q.getColumn(3).getInt64());
        f.state.size = q.getColumn(4).getInt64();
        f.state.mtimeNs = q.getColumn(5).getInt64();
        f.state.ctimeNs = q.getColumn(6).getInt64();
        f.trusted = q.getColumn(7).getInt() != 0;
        out.push_back(std::move(f));
    }
    return out;
}

std::int64_t SearchIndex::documentCount() {
    return db_->execAndGet("SELECT count(*) FROM docs").getInt64();
}

std::optional<std::int64_t> SearchIndex::idOf(DocKind kind, std::string_view name) {
    SQLite::Statement& find = statement(findId_, "SELECT id FROM docs WHERE kind = ? AND name = ?");
    find.bind(1, std::string(kindText(kind)));
    find.bind(2, std::string(name));
    if (!find.executeStep()) return std::nullopt;
    const std::int64_t id = find.getColumn(0).getInt64();
    find.reset();
    return id;
}

void SearchIndex::put(const StoredFile& file, const DocumentFields& fields) {
    if (!lengthsLoaded_) loadLengths();
    frequencies_.clear();
    // In the fts columns' order.
    const std::string values[] = {withoutMarks(fields.title),   withoutMarks(fields.text),
                                  withoutMarks(fields.tags),    withoutMarks(fields.transcript),
                                  withoutMarks(fields.summary), withoutMarks(fields.comments)};
    DocumentLengths::Lengths lengths{};
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        lengths[c] = static_cast<std::uint32_t>(tokenizer_->positions(values[c]));
    }
    const std::optional<std::int64_t> existing = idOf(file.kind, file.name);
    // The old words leave the index first: they are read from the text docs holds now.
    if (existing) {
        SQLite::Statement& drop = statement(dropText_, "DELETE FROM fts WHERE rowid = ?");
        drop.bind(1, *existing);
        drop.exec();
    }
    SQLite::Statement& write =
        existing ? statement(updateDoc_,
                             "UPDATE docs SET status = ?3, device = ?4, inode = ?5, size = ?6, "
                             "mtime_ns = ?7, ctime_ns = ?8, trusted = ?9, lengths = ?10, body = "
                             "?11 WHERE id = ?1")
                 : statement(insertDoc_,
                             "INSERT INTO docs (kind, name, status, device, inode, size, "
                             "mtime_ns, ctime_ns, trusted, lengths, body) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (existing) {
        write.bind(1, *existing);
    } else {
        write.bind(1, std::string(kindText(file.kind)));
        write.bind(2, file.name);
    }
    write.bind(3, fields.status);
    write.bind(4, static_cast<std::int64_t>(file.state.device));
    write.bind(5, static_cast<std::int64_t>(file.state.inode));
    write.bind(6, file.state.size);
    write.bind(7, file.state.mtimeNs);
    write.bind(8, file.state.ctimeNs);
    write.bind(9, file.trusted ? 1 : 0);
    const std::string blob = lengthsBlob(lengths);
    write.bind(10, blob.data(), static_cast<int>(blob.size()));
    const std::string body =
        packFields({values[0], values[1], values[2], values[3], values[4], values[5]});
    write.bind(11, body.data(), static_cast<int>(body.size()));
    write.exec();
    const std::int64_t id = existing ? *existing : db_->getLastInsertRowid();

    SQLite::Statement& insert =
        statement(insert_,
                  "INSERT INTO fts (rowid, title, text, tags, transcript, summary, "
                  "comments) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id);
    int column = 2;
    for (const std::string& value : values) insert.bind(column++, value);
    insert.exec();
    lengths_.set(id, lengths);
}

void SearchIndex::remove(DocKind kind, std::string_view name) {
    const std::optional<std::int64_t> found = idOf(kind, name);
    if (!found) return;
    if (!lengthsLoaded_) loadLengths();
    frequencies_.clear();
    const std::int64_t id = *found;
    SQLite::Statement& dropText = statement(dropText_, "DELETE FROM fts WHERE rowid = ?");
    dropText.bind(1, id);
    dropText.exec();
    SQLite::Statement& dropDoc = statement(dropDoc_, "DELETE FROM docs WHERE id = ?");
    dropDoc.bind(1, id);
    dropDoc.exec();
    lengths_.erase(id);
}

void SearchIndex::begin() {
    db_->exec("BEGIN");
}
void SearchIndex::commit() {
    db_->exec("COMMIT");
}
void SearchIndex::rollback() {
    db_->exec("ROLLBACK");
    // The lengths of what was undone go too.
    frequencies_.clear();
    loadLengths();
}

void SearchIndex::checkpoint() {
    db_->exec("PRAGMA incremental_vacuum");
    db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

SQLite::Statement& SearchIndex::statement(std::unique_ptr<SQLite::Statement>& slot,
                                          const std::string& sql) {
    if (!slot) {
        slot = std::make_unique<SQLite::Statement>(*db_, sql);
    } else {
        slot->reset();
        slot->clearBindings();
    }
    return *slot;
}

std::int64_t SearchIndex::matchCount(const std::string& match) {
    SQLite::Statement& count = statement(count_, "SELECT count(*) FROM fts WHERE fts MATCH ?");
    count.bind(1, match);
    count.executeStep();
    const std::int64_t n = count.getColumn(0).getInt64();
    count.reset();
    return n;
}

std::int64_t SearchIndex::frequency(const QueryTerm& term) {
    const std::string match = matchString(term);
    if (auto known = frequencies_.find(match); known != frequencies_.end()) return known->second;
    if (frequencies_.size() > 1000) frequencies_.clear();
    const std::int64_t n = inParts(0, [&](Ranker& r, std::int64_t low, std::int64_t high) {
                               return PartResult{r.count(match, low, high), {}};
                           }).count;
    frequencies_.emplace(match, n);
    return n;
}

std::int64_t SearchIndex::rank(const std::string& match, const std::optional<std::string>& status,
                               const std::vector<double>& idf, std::size_t keep,
                               std::vector<RankedMatch>& best) {
    const auto key = std::make_pair(idf.size(), status.has_value());
    std::unique_ptr<SQLite::Statement>& slot = rankers_[key];
    std::string args;
    for (std::size_t k = 0; k < idf.size(); ++k) args += ", ?" + std::to_string(k + 3);
    const std::string rankCall = std::string(kMatchRankFunction) + "(fts" + args + ")";
    SQLite::Statement& ranker =
        status ? statement(slot, "SELECT fts.rowid, " + rankCall +
                                     " FROM fts CROSS JOIN docs ON docs.id = fts.rowid WHERE fts "
                                     "MATCH ?1 AND docs.status = ?2 COLLATE NOCASE")
               : statement(slot, "SELECT rowid, " + rankCall + " FROM fts WHERE fts MATCH ?1");
    ranker.bind(1, match);
    if (status) ranker.bind(2, *status);
    for (std::size_t k = 0; k < idf.size(); ++k) ranker.bind(static_cast<int>(k + 3), idf[k]);
    TopMatches top(keep);
    std::int64_t total = 0;
    while (ranker.executeStep()) {
        ++total;
        top.offer({ranker.getColumn(1).getDouble(), ranker.getColumn(0).getInt64()});
    }
    ranker.reset();
    best = std::move(top).best();
    return total;
}

SearchIndex::PartResult SearchIndex::inParts(
    std::size_t keep, const std::function<PartResult(Ranker&, std::int64_t, std::int64_t)>& part) {
    std::size_t parts = lengths_.count() >= splitRows_ ? kRankThreads : 1;
    if (parts > 1 && helpers_.size() + 1 < parts) {
        try {
            while (helpers_.size() + 1 < parts) {
                helpers_.push_back(std::make_unique<Ranker>(path_, &lengths_));
            }
            if (!pool_) pool_ = std::make_unique<boost::asio::thread_pool>(parts - 1);
        } catch (const std::exception& e) {
            moduleLog("Search", std::string("Ranking on one thread: ") + e.what());
            helpers_.clear();
            parts = 1;
        }
    }
    if (parts == 1) {
        PartResult all = part(*ranker_, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
        return all;
    }
    // Equal ranges of row ids, the first from the lowest possible, the last to the highest.
    const std::int64_t span = lengths_.maxId() / static_cast<std::int64_t>(parts) + 1;
    std::vector<PartResult> results(parts);
    std::vector<std::exception_ptr> failures(parts);
    auto range = [&](std::size_t i) {
        const std::int64_t low =
            i == 0 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(i) * span;
        const std::int64_t high = i + 1 == parts ? std::numeric_limits<std::int64_t>::max()
                                                 : static_cast<std::int64_t>(i + 1) * span - 1;
        return std::make_pair(low, high);
    };
    std::vector<std::promise<void>> done(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
        boost::asio::post(*pool_, [&, i] {
            try {
                const auto [low, high] = range(i);
                results[i] = part(*helpers_[i - 1], low, high);
            } catch (...) {
                failures[i] = std::current_exception();
            }
            done[i - 1].set_value();
        });
    }
    try {
        const auto [low, high] = range(0);
        results[0] = part(*ranker_, low, high);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto& d : done) d.get_future().wait();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    PartResult merged;
    TopMatches top(keep);
    for (const PartResult& r : results) {
        merged.count += r.count;
        for (const Ranked& m : r.best) top.offer(m);
    }
    merged.best = std::move(top).best();
    return merged;
}

SearchPage SearchIndex::search(const ParsedQuery& query, const std::optional<std::string>& status,
                               std::int64_t limit, std::int64_t offset) {
    if (!lengthsLoaded_) loadLengths();
    // Two steps. The first ranks the matches with match_rank and keeps the best offset + limit;
    // the second makes the snippets of the page's results only.
    std::vector<const QueryTerm*> wanted;
    std::vector<const QueryTerm*> excluded;
    for (const QueryTerm& term : query.terms) (term.excluded ? excluded : wanted).push_back(&term);
    // Every wanted phrase's idf; one phrase alone changes no order with it.
    std::vector<double> idf(wanted.size(), 1.0);
    if (wanted.size() > 1) {
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            idf[k] = inverseFrequency(lengths_.count(), frequency(*wanted[k]));
        }
    }
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    const std::int64_t keep = limit > 0 ? std::clamp<std::int64_t>(offset, 0, kMost) +
                                              std::clamp<std::int64_t>(limit, 0, kMost)
                                        : 0;
    SearchPage page;
    std::vector<Ranked> best;
    bool ranked = false;
    // With many matches, those with a wanted phrase in the title or the tags are ranked first: a
    // match with none there scores at most `rest` (every other column full), so when the
    // keep-th best of the first ranking scores more, no other match can enter the page and
    // only the count is left to make.
    if (!status && keep > 0 && !wanted.empty()) {
        const auto want = static_cast<std::size_t>(keep);
        // One term alone matches the files its count (kept until the index changes) says.
        const bool single = wanted.size() == 1 && excluded.empty();
        if (hasPrefixWithoutTable(query)) {
            // Every run merges the lists of all the words the prefix starts: one run, counting
            // as it ranks.
        } else if (single) {
            page.total = frequency(*wanted.front());
        } else {
            page.total = inParts(0, [&](Ranker& r, std::int64_t low, std::int64_t high) {
                             return PartResult{r.count(query.match, low, high), {}};
                         }).count;
        }
        if (page.total > kTieredMatches && !hasPrefixWithoutTable(query)) {
            double rest = 0;
            const double bound = scoreBound(lengths_, ~kStrongColumns);
            for (double weight : idf) rest += weight * bound;
            // The wanted phrases come first, unfiltered: match_rank scores those.
            std::string strong = "(" + joined(wanted, " AND ") + ") AND {title tags} : (" +
                                 joined(wanted, " OR ") + ")";
            if (!excluded.empty()) strong += " NOT " + joined(excluded, " NOT ");
            best = inParts(want, [&](Ranker& r, std::int64_t low, std::int64_t high) {
                       return r.rank(strong, idf, want, low, high);
                   }).best;
            ranked = static_cast<std::int64_t>(best.size()) == keep && best.back().score > rest;
        }
        if (!ranked) {
            PartResult all = inParts(want, [&](Ranker& r, std::int64_t low, std::int64_t high) {
                return r.rank(query.match, idf, want, low, high);
            });
            page.total = all.count;
            best = std::move(all.best);
            ranked = true;
        }
    }
    if (!ranked) page.total = rank(query.match, status, idf, static_cast<std::size_t>(keep), best);
    const std::int64_t skip = std::max<std::int64_t>(offset, 0);
    if (static_cast<std::int64_t>(best.size()) <= skip) return page;
    best.erase(best.begin(), best.begin() + skip);

    std::vector<std::int64_t> ids;
    for (const Ranked& r : best) ids.push_back(r.id);
    std::unordered_map<std::int64_t, SearchHit> made =
        pageHits(query, wanted, ids, snippetsPerResult(query, page.total));
    for (const Ranked& r : best) {
        auto found = made.find(r.id);
        if (found == made.end()) continue;  // not in the index any more
        found->second.score = r.score;
        page.hits.push_back(std::move(found->second));
    }
    return page;
}

std::unordered_map<std::int64_t, SearchHit> SearchIndex::pageHits(
    const ParsedQuery& query, const std::vector<const QueryTerm*>& wanted,
    const std::vector<std::int64_t>& ids, bool perResult) {
    // Each row with its kind, name, the matches in the field to make its snippet of, and the
    // fields' text.
    static const std::string kColumns = [] {
        std::string columns;
        for (int column : kFieldColumns) columns += ", " + std::to_string(column);
        return "SELECT fts.rowid, docs.kind, docs.name, " + std::string(kMatchSpansFunction) +
               "(fts, ?4" + columns +
               "), fts.title, fts.text, fts.tags, fts.transcript, fts.summary, fts.comments "
               "FROM fts CROSS JOIN docs ON docs.id = fts.rowid WHERE fts MATCH ?1";
    }();
    std::unordered_map<std::int64_t, SearchHit> made;
    const auto wantedCount = static_cast<std::int64_t>(wanted.size());
    auto readRow = [&](SQLite::Statement& row) {
        SearchHit hit;
        hit.kind = kindOf(row.getColumn(1).getString());
        hit.name = row.getColumn(2).getString();
        const std::string spans = row.getColumn(3).getString();
        const std::size_t space = std::min(spans.find(' '), spans.size());
        int column = 0;
        std::from_chars(spans.data(), spans.data() + space, column);
        // match_spans gives the title's column when no field holds a match to mark.
        const auto field = std::find(kFieldColumns.begin(), kFieldColumns.end(), column);
        const std::size_t at = field == kFieldColumns.end()
                                   ? 0
                                   : static_cast<std::size_t>(field - kFieldColumns.begin());
        hit.field = kFieldNames[at];
        const std::string text = row.getColumn(4 + kFieldColumns[at]).getString();
        hit.snippet = makeSnippet(
            *tokenizer_, text,
            parseSpans(std::string_view(spans).substr(std::min(space + 1, spans.size()))), wanted);
        made.emplace(row.getColumn(0).getInt64(), std::move(hit));
    };
    if (ids.empty()) return made;
    if (perResult) {
        for (std::int64_t id : ids) {
            SQLite::Statement& row = statement(pageRow_, kColumns + " AND fts.rowid = ?2");
            row.bind(1, query.match);
            row.bind(2, id);
            row.bind(4, wantedCount);
            if (row.executeStep()) readRow(row);
        }
        pageRow_->reset();
        return made;
    }
    // One run over the matches between the first and last of the files; the others are left out
    // before their spans are made ("+" keeps the list from being run once per entry). The list
    // holds only the index's own row numbers.
    const auto [first, last] = std::minmax_element(ids.begin(), ids.end());
    std::string list;
    for (std::int64_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    SQLite::Statement rows(
        *db_, kColumns + " AND fts.rowid BETWEEN ?2 AND ?3 AND +fts.rowid IN (" + list + ")");
    rows.bind(1, query.match);
    rows.bind(2, *first);
    rows.bind(3, *last);
    rows.bind(4, wantedCount);
    while (rows.executeStep()) readRow(rows);
    return made;
}

}  // namespace zephra::search
