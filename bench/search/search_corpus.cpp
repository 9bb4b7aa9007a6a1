/*
 * Makes up a vocabulary from random syllables and writes Markdown drafts with it. The constructor
 * fixes the order of the words, and that order is their frequency rank: write gives the word at
 * index r a weight of 1/(r+1). Both use generators with fixed seeds, so repeated runs of one build
 * produce the same drafts.
 */
#include "search_corpus.h"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <set>

namespace zephra::bench {

namespace {

const char* const kOnsets[] = {"b", "br", "c", "ch", "d", "f", "g",  "gr", "h",  "j", "k", "l",
                               "m", "n",  "p", "pl", "r", "s", "st", "t",  "tr", "v", "w", "z"};
const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "é", "ü"};
// The empty ending lets some words end in a vowel.
const char* const kCodas[] = {"", "n", "r", "s", "t", "m", "l", "nd", "st", "x"};

}  // namespace

SearchCorpus::SearchCorpus(int vocabulary) {
    std::mt19937 rng(42);
    std::set<std::string> seen;
    while (static_cast<int>(words_.size()) < vocabulary) {
        std::string w;
        const int syllables = 2 + static_cast<int>(rng() % 3);
        for (int s = 0; s < syllables; ++s) {
            w += kOnsets[rng() % std::size(kOnsets)];
            w += kVowels[rng() % std::size(kVowels)];
        }
        w += kCodas[rng() % std::size(kCodas)];
        // A repeated word is dropped and the loop draws again, so each rank has its own word.
        if (seen.insert(w).second) words_.push_back(w);
    }
}

void SearchCorpus::write(const std::filesystem::path& dir, int count) const {
    std::filesystem::create_directories(dir);
    std::vector<double> weights;
    for (std::size_t r = 0; r < words_.size(); ++r) weights.push_back(1.0 / (r + 1.0));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::mt19937 rng(7);
    auto sentence = [&](int n) {
        std::string s;
        for (int k = 0; k < n; ++k) {
            if (k) s += ' ';
            s += words_[static_cast<std::size_t>(zipf(rng))];
        }
        return s;
    };
    // Indexed by i % 5, so Draft comes up twice in five.
    const char* const statuses[] = {"Draft", "Draft", "Review", "Approved", "Rejected"};
    for (int i = 0; i < count; ++i) {
        std::string text = fmt::format(
            "# Idea {} {}\n**Date:** 2026-01-05\n**Status:** {}\n**Tags:** {}, {}\n\n"
            "## The Pitch\n*{}.*\n\n## Notes\n\n",
            i, sentence(3), statuses[i % 5], words_[rng() % 200], words_[rng() % 200],
            sentence(14));
        // Sizes are in bytes. Every fifth draft stops its notes near 1300 and fills up to about
        // 2000 with the transcript; the last sentence may run over.
        const std::size_t target = i % 5 == 0 ? 1300 : 2000;
        while (text.size() < target) text += sentence(12) + ".\n";
        if (i % 5 == 0) {
            text += "\n## Transcript\n\n";
            while (text.size() < 2000) text += sentence(12) + " ";
            text += "\n";
        }
        // The search benchmark rebuilds this file name to pick drafts for its phrases. Existing
        // files of the same name are overwritten, others in dir stay.
        std::ofstream(dir / fmt::format("IDEA_{:05}.md", i), std::ios::binary) << text;
    }
}

}  // namespace zephra::bench
