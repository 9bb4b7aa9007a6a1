// search.db: the full-text index over the drafts and packages. One row per file in `docs` (its
// kind, name, status and the file state it was read at) and its fields in the FTS5 table `fts`.
// The index is a cache of the folders: when the file is missing, unreadable, corrupt or of
// another layout, it is thrown away and made again empty, and the indexer fills it from the files.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ideas/file_state.h"
#include "search/document_fields.h"
#include "search/match_functions.h"
#include "search/query_parser.h"
#include "search/text_tokenizer.h"

namespace zephra::search {

namespace fs = std::filesystem;

// The indexed folders: "draft" and "package".
enum class DocKind { Draft, Package };
std::string_view kindText(DocKind kind);

// A file as the index last read it.
struct StoredFile {
    DocKind kind = DocKind::Draft;
    std::string name;
    ideas::FileState state;
    // False when the reading was too close to the file's last change to stand for it.
    bool trusted = false;
};

struct SearchHit {
    DocKind kind = DocKind::Draft;
    std::string name;
    double score = 0;  // match_rank: higher is better
    // The field the query matched in ("title", "tags", "text", "transcript", "summary",
    // "comments") and a short piece of it: HTML-escaped, the matched words in <mark>…</mark>.
    std::string field;
    std::string snippet;
};

// A match as the ranking keeps it.
struct RankedMatch {
    double score = 0;
    std::int64_t id = 0;
};

struct SearchPage {
    std::int64_t total = 0;
    std::vector<SearchHit> hits;
};

class SearchIndex {
  public:
    static constexpr std::string_view kFileName = "search.db";

    // Now: the whole file is read and checked while opening. Later: only its first page; check()
    // reads the rest when called (it takes a while on a large index).
    enum class Check { Now, Later };

    // Opens or makes the index at path; a file that fails to open or check is removed and made
    // again (rebuilt() tells).
    explicit SearchIndex(const fs::path& path, Check check = Check::Now);
    ~SearchIndex();

    // Checks every page of an index opened with Check::Later; one that fails is removed and made
    // again empty. The index may be used from another thread than the one that opened it, as long
    // as one thread at a time uses it.
    void check();

    // True when this opening started from an empty index (missing, corrupt or another layout).
    bool rebuilt() const { return rebuilt_; }
    const fs::path& path() const { return path_; }

    std::vector<StoredFile> storedFiles();
    std::int64_t documentCount();

    // Writes or replaces one file's row and fields.
    void put(const StoredFile& file, const DocumentFields& fields);
    void remove(DocKind kind, std::string_view name);

    // Groups writes into one transaction (the indexer's steps).
    void begin();
    void commit();
    void rollback();
    // Gives the free pages back and copies the write-ahead log into the file, emptying it
    // (after a rebuild it holds about as much as the index).
    void checkpoint();

    // Above this many files, a search with many matches ranks them in kRankThreads ranges of
    // rows at once, each on a connection of its own (the index's and those of its helper
    // threads, made at the first such search).
    static constexpr std::int64_t kSplitRows = 20000;
    static constexpr std::size_t kRankThreads = 4;
    // For tests and benchmarks: another threshold for the split.
    void setSplitRows(std::int64_t rows) { splitRows_ = rows; }

    // One page of matches, best first (equal scores in the order the files were indexed); status
    // (any letter case) narrows to records with it.
    SearchPage search(const ParsedQuery& query, const std::optional<std::string>& status,
                      std::int64_t limit, std::int64_t offset);

  private:
    // Page cache and memory map of the connection: searches read the match lists of common words,
    // megabytes at a time.
    static constexpr std::int64_t kMapBytes = 256LL << 20;
    static constexpr int kCacheKiB = 8192;

    void open(bool fresh);
    void loadLengths();
    void verify();
    void remake(const std::string& why);
    void closeStatements();
    std::optional<std::int64_t> idOf(DocKind kind, std::string_view name);
    std::int64_t matchCount(const std::string& match);
    // The number of files a term matches, kept until the index changes.
    std::int64_t frequency(const QueryTerm& term);
    class Ranker;
    struct PartResult {
        std::int64_t count = 0;
        std::vector<RankedMatch> best;
    };
    // Runs part on every range of rows (one range, or kRankThreads ranges at once) and gives
    // the counts summed and the best `keep` of all.
    PartResult inParts(std::size_t keep,
                       const std::function<PartResult(Ranker&, std::int64_t, std::int64_t)>& part);
    // Ranks every match of match (with the wanted phrases' idf), keeps the best `keep` in best
    // (best first) and returns the number of matches.
    std::int64_t rank(const std::string& match, const std::optional<std::string>& status,
                      const std::vector<double>& idf, std::size_t keep,
                      std::vector<RankedMatch>& best);
    // The kind, name, field and snippet of each of the files ids, by id: one run of the query per
    // file, or one run over the matches between the first and last of them.
    std::unordered_map<std::int64_t, SearchHit> pageHits(
        const ParsedQuery& query, const std::vector<const QueryTerm*>& wanted,
        const std::vector<std::int64_t>& ids, bool perResult);
    // The statement in slot, prepared on first use, else reset with its bindings cleared.
    SQLite::Statement& statement(std::unique_ptr<SQLite::Statement>& slot, const std::string& sql);

    fs::path path_;
    // Before db_: the connection's functions read them until it closes.
    DocumentLengths lengths_;
    std::unique_ptr<TextTokenizer> tokenizer_;
    std::unique_ptr<SQLite::Database> db_;
    bool rebuilt_ = false;
    bool lengthsLoaded_ = false;
    std::unordered_map<std::string, std::int64_t> frequencies_;
    // Prepared once, reused; declared after db_ so they are finalized before it closes.
    std::unique_ptr<SQLite::Statement> insertDoc_, updateDoc_, dropText_, insert_, findId_,
        dropDoc_, count_, pageRow_;
    // By the number of wanted phrases and whether a status narrows the search.
    std::map<std::pair<std::size_t, bool>, std::unique_ptr<SQLite::Statement>> rankers_;
    std::unique_ptr<Ranker> ranker_;
    std::vector<std::unique_ptr<Ranker>> helpers_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    std::int64_t splitRows_ = kSplitRows;
};

}  // namespace zephra::search
