// A synthetic corpus for the search benchmarks: drafts of about 2 KB whose words follow a Zipf
// distribution over a vocabulary of made-up words, so that a word is rare or common the way words
// in real notes are; a fifth of the drafts carry a transcript section.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zephra::bench {

class SearchCorpus {
  public:
    explicit SearchCorpus(int vocabulary = 8000);

    // The word of frequency rank r (0 = most common).
    const std::string& word(int rank) const { return words_.at(static_cast<std::size_t>(rank)); }
    // Writes count drafts into dir (created when missing).
    void write(const std::filesystem::path& dir, int count) const;

  private:
    std::vector<std::string> words_;
};

}  // namespace zephra::bench
