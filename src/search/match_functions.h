// FTS5 functions of the index, registered on every connection.
//
// `match_rank(fts, idf1, idf2, ...)` ranks a match with bm25 (k1 = 1.2, b = 0.75), per column with
// the column's weight: for each of the query's wanted phrases (the first phrases of the match
// expression, one idf argument each) and each column, w * tf * (k1 + 1) / (tf + k1 * (1 - b + b *
// length / average length)), times the phrase's idf. Higher is better. The lengths come from
// DocumentLengths, which the index keeps in memory beside the table (a row's column sizes are one
// array lookup, not a search of the table's size records).
//
// `match_spans(fts, wanted, c1, c2, ...)`: the first of the columns c1, c2, ... that holds a match
// of one of the first `wanted` phrases (else c1), followed by each such match in it as
// "phrase:position:tokens": the text a result's snippet is made of.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zephra::search {

inline constexpr std::string_view kMatchRankFunction = "match_rank";
inline constexpr std::string_view kMatchSpansFunction = "match_spans";

inline constexpr std::size_t kColumnCount = 6;
// Weights of the fts columns in their order: title, text, tags, transcript, summary, comments.
inline constexpr std::array<double, kColumnCount> kColumnWeights = {10.0, 1.0, 5.0, 1.0, 2.0, 1.0};
inline constexpr double kSaturation = 1.2;     // bm25's k1
inline constexpr double kLengthWeight = 0.75;  // bm25's b

// The number of index positions of each column of every row, by row id, and their totals.
class DocumentLengths {
  public:
    using Lengths = std::array<std::uint32_t, kColumnCount>;

    void set(std::int64_t id, const Lengths& lengths);
    void erase(std::int64_t id);
    void clear();

    const Lengths* find(std::int64_t id) const {
        if (id < 0 || static_cast<std::size_t>(id) >= rows_.size()) return nullptr;
        const Row& row = rows_[static_cast<std::size_t>(id)];
        return row.present ? &row.lengths : nullptr;
    }
    std::int64_t count() const { return count_; }
    // The highest id ever set (0 when none).
    std::int64_t maxId() const { return maxId_; }
    // The average length of a column over all rows (0 when there are none).
    double average(std::size_t column) const {
        return count_ > 0 ? static_cast<double>(totals_[column]) / static_cast<double>(count_)
                          : 0.0;
    }

  private:
    struct Row {
        Lengths lengths{};
        bool present = false;
    };
    std::vector<Row> rows_;
    std::array<std::uint64_t, kColumnCount> totals_{};
    std::int64_t count_ = 0;
    std::int64_t maxId_ = 0;
};

// bm25's idf of a phrase in matching of rows rows, kept above zero for a phrase in more than half
// of them.
double inverseFrequency(std::int64_t rows, std::int64_t matching);

// The most one phrase of idf 1 can add to a row's score from the given columns (a bit per column):
// every column's weight times k1 + 1, the limit of its term as tf grows; columns that are empty in
// every row add nothing.
double scoreBound(const DocumentLengths& lengths, unsigned columns);

// Registers match_rank and match_spans on db, match_rank reading lengths (which must outlive the
// connection); throws std::runtime_error when the connection has no FTS5.
void registerMatchFunctions(sqlite3* db, const DocumentLengths* lengths);

}  // namespace zephra::search
