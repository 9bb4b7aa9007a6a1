/*
 * Scores and locates matches inside FTS5, and keeps the column lengths that scoring needs. The
 * index adds and removes rows in DocumentLengths; registration hands FTS5 a pointer to that
 * object, which match_rank reads for each matching row, so a changed length shows in the next
 * score. match_spans uses no lengths and turns phrase positions into text for snippets. Both SQL
 * functions count on the wanted phrases coming first in the match expression.
 */
#include "search/match_functions.h"

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "search/text_tokenizer.h"

namespace zephra::search {

void DocumentLengths::set(std::int64_t id, const Lengths& lengths) {
    if (id < 0) return;
    // Takes a former row of this id out of the totals and the count; otherwise replacing it would
    // count it twice.
    erase(id);
    const auto at = static_cast<std::size_t>(id);
    // Ids index the vector directly, so gaps become absent rows. Growing by half spares rising ids
    // a resize each: with 100 slots, id 100 makes 150.
    if (rows_.size() <= at) rows_.resize(std::max<std::size_t>(at + 1, rows_.size() * 3 / 2));
    rows_[at] = {lengths, true};
    maxId_ = std::max(maxId_, id);
    for (std::size_t c = 0; c < kColumnCount; ++c) totals_[c] += lengths[c];
    ++count_;
}

void DocumentLengths::erase(std::int64_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= rows_.size()) return;
    Row& row = rows_[static_cast<std::size_t>(id)];
    if (!row.present) return;
    for (std::size_t c = 0; c < kColumnCount; ++c) totals_[c] -= row.lengths[c];
    // The slot keeps its old lengths, as find() goes by the flag; maxId_ is not lowered.
    row.present = false;
    --count_;
}

void DocumentLengths::clear() {
    rows_.clear();
    totals_ = {};
    count_ = 0;
    maxId_ = 0;
}

double inverseFrequency(std::int64_t rows, std::int64_t matching) {
    // The added 1 keeps the logarithm positive: of 100 rows, 10 matching give ln(9.62), about
    // 2.26, and all 100 still about 0.005.
    return std::log(1.0 + (static_cast<double>(rows - matching) + 0.5) /
                              (static_cast<double>(matching) + 0.5));
}

double scoreBound(const DocumentLengths& lengths, unsigned columns) {
    double bound = 0;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        // With title and tags left out, the other weights add up to 5, so the bound is 5 * 2.2 =
        // 11 if those columns all hold text.
        if ((columns >> c & 1U) != 0 && lengths.average(c) > 0) {
            bound += kColumnWeights[c] * (kSaturation + 1);
        }
    }
    return bound;
}

namespace {

void matchRank(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* result, int argc,
               sqlite3_value** argv) {
    const auto* lengths = static_cast<const DocumentLengths*>(api->xUserData(ctx));
    const DocumentLengths::Lengths* row = lengths->find(api->xRowid(ctx));
    // Each column's k1 * (1 - b + b * length / average): the tf at which its term is half full.
    std::array<double, kColumnCount> half{};
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        const double average = lengths->average(c);
        // A row without known lengths counts as average, which makes half 1.2; an empty column
        // makes it 0.3, one of twice the average 2.1.
        const double length = row ? (*row)[c] : average;
        half[c] = kSaturation *
                  (1 - kLengthWeight + (average > 0 ? kLengthWeight * length / average : 0));
    }
    // Phrases beyond the idf arguments, such as excluded ones, are not scored.
    const int phrases = std::min(argc, api->xPhraseCount(ctx));
    double score = 0;
    int rc = SQLITE_OK;
    for (int phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
        std::array<double, kColumnCount> hits{};
        bool any = false;
        Fts5PhraseIter it;
        int column = 0;
        int offset = 0;
        rc = api->xPhraseFirst(ctx, phrase, &it, &column, &offset);
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(ctx, &it, &column, &offset)) {
            if (static_cast<std::size_t>(column) < hits.size()) hits[column] += 1;
            any = true;
        }
        // Excluded phrases never occur in a match.
        if (rc != SQLITE_OK || !any) continue;
        double sum = 0;
        for (std::size_t c = 0; c < hits.size(); ++c) {
            if (hits[c] > 0) {
                // One title hit at average length gives 10 * 1 * 2.2 / (1 + 1.2) = 10; more hits
                // only approach 22.
                sum += kColumnWeights[c] * hits[c] * (kSaturation + 1) / (hits[c] + half[c]);
            }
        }
        score += sqlite3_value_double(argv[phrase]) * sum;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    sqlite3_result_double(result, score);
}

void matchSpans(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* result, int argc,
                sqlite3_value** argv) {
    if (argc < 2) {
        sqlite3_result_error(result, "match_spans needs the wanted phrases and a column", -1);
        return;
    }
    const int wanted = std::min(sqlite3_value_int(argv[0]), api->xPhraseCount(ctx));
    struct Span {
        int phrase, column, offset;
    };
    std::vector<Span> spans;
    std::uint64_t matched = 0;  // a bit per column
    for (int phrase = 0; phrase < wanted; ++phrase) {
        Fts5PhraseIter it;
        int column = 0;
        int offset = 0;
        const int rc = api->xPhraseFirst(ctx, phrase, &it, &column, &offset);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        for (; column >= 0; api->xPhraseNext(ctx, &it, &column, &offset)) {
            spans.push_back({phrase, column, offset});
            if (column < 64) matched |= std::uint64_t{1} << column;
        }
    }
    // The order of the arguments decides, not the column numbers: given 0, 2, 1 and matches in
    // columns 1 and 2, column 2 wins. Without a match the output is the first argument's number
    // alone.
    int chosen = sqlite3_value_int(argv[1]);
    for (int i = 1; i < argc; ++i) {
        const int column = sqlite3_value_int(argv[i]);
        if (column >= 0 && column < 64 && (matched >> column & 1) != 0) {
            chosen = column;
            break;
        }
    }
    std::string out = std::to_string(chosen);
    for (const Span& s : spans) {
        if (s.column != chosen) continue;
        // "2 0:4:1" means column 2, with phrase 0 at position 4, one token long.
        out += ' ' + std::to_string(s.phrase) + ':' + std::to_string(s.offset) + ':' +
               std::to_string(api->xPhraseSize(ctx, s.phrase));
    }
    sqlite3_result_text(result, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

void registerMatchFunctions(sqlite3* db, const DocumentLengths* lengths) {
    fts5_api* fts = ftsApi(db);
    const std::pair<std::string_view, fts5_extension_function> functions[] = {
        {kMatchRankFunction, matchRank}, {kMatchSpansFunction, matchSpans}};
    for (const auto& [name, function] : functions) {
        const std::string text(name);
        // The null destructor leaves lengths in the caller's ownership.
        if (fts->xCreateFunction(fts, text.c_str(), const_cast<DocumentLengths*>(lengths), function,
                                 nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot register " + text);
        }
    }
}

}  // namespace zephra::search
