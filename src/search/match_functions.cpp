/*
 * Implements two FTS5 auxiliary functions, one scoring a matching row and one picking the column
 * to show, and registers them on a connection. SQLite calls them for each row that needs a value,
 * so the costly per-phrase counts are cached in FTS5's auxiliary data for the query and filled in
 * as phrases turn up. Errors inside the callbacks travel as SQLite result codes and are set on the
 * result; only registration throws.
 */
#include "search/match_functions.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zephra::search {

namespace {

constexpr double kSaturation = 1.2;  // bm25's k1

// The inverse document frequencies of the query's phrases, made once per query on first need
// (a negative value: not yet counted).
struct PhraseWeights {
    std::vector<double> idf;
};

// Called by xQueryPhrase once for each row holding the phrase; any code but SQLITE_OK would stop
// the count early.
int countMatch(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// bm25's idf, kept above zero for a phrase in more than half of the files.
int inverseFrequency(const Fts5ExtensionApi* api, Fts5Context* ctx, int phrase, double& idf) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 matching = 0;
    int rc = api->xRowCount(ctx, &rows);
    if (rc == SQLITE_OK) rc = api->xQueryPhrase(ctx, phrase, &matching, countMatch);
    if (rc != SQLITE_OK) return rc;
    // With 1000 rows, 10 of them matching, this is ln(1 + 990.5 / 10.5), about 4.56. If all 1000
    // match, the 1 inside the logarithm still keeps it just above zero.
    idf = std::log(1.0 + (static_cast<double>(rows - matching) + 0.5) /
                             (static_cast<double>(matching) + 0.5));
    return SQLITE_OK;
}

// Returns null only with rc set to an error. A lone phrase gets the weight 1.0, which spares the
// counting query; with several, -1.0 marks each as still to be counted.
PhraseWeights* phraseWeights(const Fts5ExtensionApi* api, Fts5Context* ctx, int& rc) {
    if (auto* known = static_cast<PhraseWeights*>(api->xGetAuxdata(ctx, 0))) return known;
    const int phrases = api->xPhraseCount(ctx);
    auto* made = new PhraseWeights{
        std::vector<double>(static_cast<std::size_t>(phrases), phrases > 1 ? -1.0 : 1.0)};
    // On failure xSetAuxdata has already deleted it.
    rc = api->xSetAuxdata(ctx, made, [](void* p) { delete static_cast<PhraseWeights*>(p); });
    return rc == SQLITE_OK ? made : nullptr;
}

void matchRank(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* result, int,
               sqlite3_value**) {
    int rc = SQLITE_OK;
    PhraseWeights* weights = phraseWeights(api, ctx, rc);
    double score = 0;
    // rc is tested before weights is touched, because the pointer is null after a failure.
    for (int phrase = 0; rc == SQLITE_OK && phrase < static_cast<int>(weights->idf.size());
         ++phrase) {
        std::array<double, kColumnWeights.size()> hits{};
        bool any = false;
        Fts5PhraseIter it;
        int column = 0;
        int offset = 0;
        rc = api->xPhraseFirst(ctx, phrase, &it, &column, &offset);
        // A negative column marks the end of the phrase's positions in this row.
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(ctx, &it, &column, &offset)) {
            if (static_cast<std::size_t>(column) < hits.size()) hits[column] += 1;
            any = true;
        }
        // Excluded phrases never occur in a match.
        if (rc != SQLITE_OK || !any) continue;
        // A reference into the cached weights, so a count made for this row serves the later ones.
        // If the count fails, the loop ends and the score is dropped.
        double& idf = weights->idf[static_cast<std::size_t>(phrase)];
        if (idf < 0) rc = inverseFrequency(api, ctx, phrase, idf);
        double sum = 0;
        for (std::size_t c = 0; c < hits.size(); ++c) {
            if (hits[c] > 0) {
                // One title hit gives 10 * 1 * 2.2 / 2.2 = 10; three text hits give 1 * 3 * 2.2 /
                // 4.2, about 1.57. Repeats count for less and less, never reaching 2.2 times the
                // weight.
                sum += kColumnWeights[c] * hits[c] * (kSaturation + 1) / (hits[c] + kSaturation);
            }
        }
        score += idf * sum;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    sqlite3_result_double(result, score);
}

void matchColumn(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* result, int argc,
                 sqlite3_value** argv) {
    if (argc < 1) {
        sqlite3_result_error(result, "match_column needs a column", -1);
        return;
    }
    std::uint64_t matched = 0;  // a bit per column
    const int phrases = api->xPhraseCount(ctx);
    for (int phrase = 0; phrase < phrases; ++phrase) {
        Fts5PhraseIter it;
        int column = 0;
        const int rc = api->xPhraseFirstColumn(ctx, phrase, &it, &column);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        for (; column >= 0; api->xPhraseNextColumn(ctx, &it, &column)) {
            // Shifting a 64-bit value by 64 or more is undefined, hence the bound here and in the
            // lookup below.
            if (column < 64) matched |= std::uint64_t{1} << column;
        }
    }
    for (int i = 0; i < argc; ++i) {
        const int column = sqlite3_value_int(argv[i]);
        // The caller's order decides, not the column number: with columns 1 and 3 matched, the
        // arguments 0, 3, 1 return 3.
        if (column >= 0 && column < 64 && (matched >> column & 1) != 0) {
            sqlite3_result_int(result, column);
            return;
        }
    }
    // argv[0] exists because of the argc check at the top.
    sqlite3_result_value(result, argv[0]);
}

}  // namespace

void registerMatchFunctions(sqlite3* db) {
    fts5_api* fts = nullptr;
    sqlite3_stmt* get = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &get, nullptr) == SQLITE_OK) {
        // FTS5 hands out its API by writing through this bound pointer when the statement is
        // stepped. The type string must match exactly; otherwise fts stays null and the check
        // below throws.
        sqlite3_bind_pointer(get, 1, &fts, "fts5_api_ptr", nullptr);
        sqlite3_step(get);
    }
    sqlite3_finalize(get);
    if (fts == nullptr || fts->iVersion < 2) {
        throw std::runtime_error("SQLite has no FTS5");
    }
    const std::pair<std::string_view, fts5_extension_function> functions[] = {
        {kMatchRankFunction, matchRank}, {kMatchColumnFunction, matchColumn}};
    for (const auto& [name, function] : functions) {
        // xCreateFunction takes a C string, and a string_view does not promise a terminating null.
        const std::string text(name);
        if (fts->xCreateFunction(fts, text.c_str(), nullptr, function, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot register " + text);
        }
    }
}

}  // namespace zephra::search
