// A synthetic idea store for benchmarks: drafts of about 2 KB made from the built-in template with
// varied titles, tags, pitches, notes and scores, and media folders for a share of them.
#pragma once

#include <filesystem>
#include <string>

namespace zephra::bench {

// The text of draft number i (about 2 KB).
std::string corpusDraft(int i);

// Writes count drafts into <data>/DRAFTS and, for every mediaEvery-th one, three media files under
// <data>/MEDIA/<idea>/{original,thumbnails,transcripts}.
void writeCorpus(const std::filesystem::path& dataDir, int count, int mediaEvery);

}  // namespace zephra::bench
