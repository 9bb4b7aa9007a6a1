/*
 * Makes repeatable test data: invented words are put together from short lists of letters and
 * characters, then strung into Markdown drafts on disk. The constructor fills words_ and, on
 * request, cjkWords_. A word's position is its frequency rank, and write() draws rank r with
 * weight 1/(r+1). Each of the two steps has its own fixed seed, so the order of the random draws
 * is part of the result. The CJK list cycles through three scripts, and write() counts on that
 * layout to find words of one script.
 */
#include "search_corpus.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

namespace zephra::bench {

namespace {

const char* const kOnsets[] = {"b", "br", "c", "ch", "d", "f", "g",  "gr", "h",  "j", "k", "l",
                               "m", "n",  "p", "pl", "r", "s", "st", "t",  "tr", "v", "w", "z"};
const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "é", "ü"};
const char* const kCodas[] = {"", "n", "r", "s", "t", "m", "l", "nd", "st", "x"};

// Characters the CJK words are made of: Han, hiragana, katakana, Hangul syllables.
const char* const kHan[] = {"天", "气", "学", "生", "电", "话", "中", "国", "人", "民", "大", "小",
                            "山", "水", "火", "木", "金", "土", "日", "月", "年", "时", "家", "书",
                            "车", "马", "花", "草", "风", "雨", "雪", "海", "城", "市", "路", "门"};
// Entries in the three CJK lists must each take exactly three bytes in UTF-8, because write()
// copies these words in steps of three bytes.
const char* const kKana[] = {"あ", "い", "う", "か", "き", "く", "さ", "し",
                             "た", "な", "の", "ま", "ア", "イ", "カ", "キ",
                             "サ", "シ", "タ", "ト", "ナ", "マ", "ラ", "ー"};
const char* const kHangul[] = {"한", "국", "어", "서", "울", "사", "람", "학", "교", "시", "간",
                               "물", "불", "나", "무", "하", "늘", "바", "다", "길", "집", "문"};

}  // namespace

SearchCorpus::SearchCorpus(int vocabulary, bool cjk) {
    std::mt19937 rng(42);
    // Shared by both loops, so no word appears twice. A duplicate is dropped and a whole new word
    // drawn, which keeps the ranks without gaps.
    std::set<std::string> seen;
    while (static_cast<int>(words_.size()) < vocabulary) {
        std::string w;
        const int syllables = 2 + static_cast<int>(rng() % 3);
        for (int s = 0; s < syllables; ++s) {
            w += kOnsets[rng() % std::size(kOnsets)];
            w += kVowels[rng() % std::size(kVowels)];
        }
        w += kCodas[rng() % std::size(kCodas)];
        if (seen.insert(w).second) words_.push_back(w);
    }
    if (!cjk) return;
    // Chinese words of Han characters, Japanese ones mixing Han and kana, Korean of Hangul.
    while (cjkWords_.size() < 3000) {
        std::string w;
        // Taken from the list size, not from a counter of tries, so a rejected duplicate is drawn
        // again in the same script and position i always holds script i % 3.
        const int script = static_cast<int>(cjkWords_.size() % 3);
        const int length = 2 + static_cast<int>(rng() % 2);
        for (int k = 0; k < length; ++k) {
            if (script == 0 || (script == 1 && k == 0)) {
                w += kHan[rng() % std::size(kHan)];
            } else if (script == 1) {
                w += kKana[rng() % std::size(kKana)];
            } else {
                w += kHangul[rng() % std::size(kHangul)];
            }
        }
        if (seen.insert(w).second) cjkWords_.push_back(w);
    }
}

void SearchCorpus::write(const std::filesystem::path& dir, int count) const {
    std::filesystem::create_directories(dir);
    std::vector<double> weights;
    for (std::size_t r = 0; r < words_.size(); ++r) weights.push_back(1.0 / (r + 1.0));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    // One generator feeds every draw below, so an added or removed draw changes all later text. A
    // smaller count gives the first drafts of a larger one.
    std::mt19937 rng(7);
    std::vector<double> cjkWeights;
    for (std::size_t r = 0; r < cjkWords_.size(); ++r) cjkWeights.push_back(1.0 / (r + 1.0));
    std::discrete_distribution<int> cjkZipf(cjkWeights.begin(), cjkWeights.end());
    // Lines of CJK words; Korean keeps spaces between words. Lines wrap at about 40 bytes,
    // inside a word too.
    auto cjkText = [&](int script, std::size_t bytes) {
        std::string s;
        std::size_t line = 0;
        while (s.size() < bytes) {
            // Word r of the script: ranks are interleaved by script.
            const std::size_t rank =
                static_cast<std::size_t>(cjkZipf(rng)) / 3 * 3 + static_cast<std::size_t>(script);
            // The draw is rounded down to a multiple of 3 and the script added: draw 7 for script
            // 2 gives 6 + 2 = 8. The minimum keeps the index inside a list whose size is not a
            // multiple of 3.
            const std::string& w = cjkWords_[std::min(rank, cjkWords_.size() - 1)];
            if (script == 2 && line > 0) {
                s += ' ';
                ++line;
            }
            for (std::size_t k = 0; k < w.size(); k += 3) {
                s.append(w, k, 3);
                line += 3;
                // 13 characters make 39 bytes, so in text without spaces or stops the 14th, at 42,
                // ends the line.
                if (line >= 40) {
                    s += '\n';
                    line = 0;
                }
            }
            if (rng() % 9 == 0) {
                s += script == 2 ? "." : "。";
                line += 3;
            }
        }
        return s + "\n";
    };
    auto sentence = [&](int n) {
        std::string s;
        for (int k = 0; k < n; ++k) {
            if (k) s += ' ';
            s += words_[static_cast<std::size_t>(zipf(rng))];
        }
        return s;
    };
    const char* const statuses[] = {"Draft", "Draft", "Review", "Approved", "Rejected"};
    for (int i = 0; i < count; ++i) {
        std::string text = fmt::format(
            "# Idea {} {}\n**Date:** 2026-01-05\n**Status:** {}\n**Tags:** {}, {}\n\n"
            "## The Pitch\n*{}.*\n\n## Notes\n\n",
            i, sentence(3), statuses[i % 5],
            words_[rng() % std::min<std::size_t>(200, words_.size())],
            words_[rng() % std::min<std::size_t>(200, words_.size())], sentence(14));
        // Drafts with a transcript stop their notes at 1300 bytes to leave room for it up to 2000.
        const std::size_t target = i % 5 == 0 ? 1300 : 2000;
        // Drafts 3, 13 and 23 get scripts 0, 1 and 2, then the cycle repeats. None of these
        // indexes is a multiple of 5, so the target is 2000 and no transcript follows. The text
        // returned reaches the target, so the loop after it adds nothing.
        if (!cjkWords_.empty() && i % 10 == 3) {
            text += cjkText(i / 10 % 3, target - text.size());
        }
        while (text.size() < target) text += sentence(12) + ".\n";
        if (i % 5 == 0) {
            text += "\n## Transcript\n\n";
            while (text.size() < 2000) text += sentence(12) + " ";
            text += "\n";
        }
        // Binary mode keeps line ends as a single byte on Windows too, so sizes match across
        // platforms.
        std::ofstream(dir / fmt::format("IDEA_{:05}.md", i), std::ios::binary) << text;
    }
}

}  // namespace zephra::bench
