// FTS5 functions of the index, registered on every connection.
//
// `match_rank(fts)` ranks a match. It is bm25 without the length normalisation, per column with the
// column's weight: for each wanted phrase and column, tf * (k1 + 1) / (tf + k1) (k1 = 1.2) times
// the column's weight, summed and multiplied by the phrase's inverse document frequency (only when
// the query has more than one phrase; for one phrase it changes no order). Higher is better.
//
// The length normalisation needs every matching file's column sizes, a lookup in the index per
// match: three quarters of the time of ranking a query that matches most of the files. What is
// left reads only the positions the match has already decoded.
#pragma once

#include <array>
#include <string_view>

struct sqlite3;

namespace zephra::search {

inline constexpr std::string_view kMatchRankFunction = "match_rank";

// `match_column(fts, c1, c2, ...)`: the first of the columns c1, c2, ... that holds a match of a
// wanted phrase, else c1. The column to make a result's snippet of.
inline constexpr std::string_view kMatchColumnFunction = "match_column";

// Weights of the fts columns in their order: title, text, tags, transcript, summary, comments.
inline constexpr std::array<double, 6> kColumnWeights = {10.0, 1.0, 5.0, 1.0, 2.0, 1.0};

// Registers match_rank and match_column on db; throws std::runtime_error when the connection has no
// FTS5.
void registerMatchFunctions(sqlite3* db);

}  // namespace zephra::search
