// The indexed text kept beside the index, compressed: one blob per file in docs.body holding its
// six fts columns (deflate of their lengths and bytes). The fts table reads its text from the
// view fts_content made of them (`stored_field(body, n)`), for the snippets and to take a file's
// old words out of the index when it changes; the index itself keeps no copy of the text.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct sqlite3;

namespace zephra::search {

inline constexpr std::size_t kStoredFields = 6;

// The fields packed and compressed.
std::string packFields(const std::array<std::string_view, kStoredFields>& fields);
// The fields of a packed blob; throws std::runtime_error when the blob is damaged.
std::array<std::string, kStoredFields> unpackFields(std::string_view blob);

// Registers stored_field(body, n) on db.
void registerStoredText(sqlite3* db);

}  // namespace zephra::search
