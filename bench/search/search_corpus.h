// A synthetic corpus for the search benchmarks: drafts of about 2 KB whose words follow a Zipf
// distribution over a vocabulary of made-up words, so that a word is rare or common the way words
// in real notes are; a fifth of the drafts carry a transcript section. With a small vocabulary
// (25 words) every word is in every draft: the worst case for ranking. With CJK on, every tenth
// draft is written in Chinese, Japanese or Korean (made-up words of two or three characters,
// without spaces between them in Chinese and Japanese, the lines wrapped).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zephra::bench {

class SearchCorpus {
  public:
    explicit SearchCorpus(int vocabulary = 8000, bool cjk = false);

    // The word of frequency rank r (0 = most common).
    const std::string& word(int rank) const { return words_.at(static_cast<std::size_t>(rank)); }
    int vocabulary() const { return static_cast<int>(words_.size()); }
    // The CJK words, in frequency order too (empty without CJK).
    const std::vector<std::string>& cjkWords() const { return cjkWords_; }
    // Writes count drafts into dir (created when missing).
    void write(const std::filesystem::path& dir, int count) const;

  private:
    std::vector<std::string> words_;
    std::vector<std::string> cjkWords_;
};

}  // namespace zephra::bench
