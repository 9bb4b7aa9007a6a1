/*
 * Turns a transcript into keywords, categories, tags and links to other drafts by plain counting
 * and substring tests. computeAutoTags lower-cases the transcript once and hands that copy to the
 * matching steps, which compare bytes and so rely on it being lower case already. Keywords and
 * categories must be found before the tags, which are made of them; backlinks depend only on the
 * draft titles and the same text. The AutoTags methods then render the stored result, and they
 * shorten the backlinks only at that point, so the struct itself keeps the full list.
 */
#include "jobs/auto_tagger.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/text.h"

namespace zephra {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxKeywords = 10;
// Applied to categories and keywords separately, so a draft gets at most 10 tags.
constexpr size_t kTagsPerKind = 5;
constexpr size_t kShownBacklinks = 10;

const std::set<std::string_view, std::less<>>& stopWords() {
    // The views point at string literals, so they stay valid for the whole run of the program.
    static const std::set<std::string_view, std::less<>> words = {
        "the",  "a",     "an",     "is",      "it",    "in",     "on",    "at",    "to",
        "for",  "of",    "and",    "or",      "but",   "not",    "with",  "this",  "that",
        "was",  "are",   "be",     "have",    "has",   "had",    "do",    "does",  "did",
        "will", "would", "could",  "should",  "may",   "might",  "can",   "just",  "so",
        "if",   "then",  "than",   "when",    "what",  "where",  "how",   "who",   "which",
        "all",  "each",  "every",  "both",    "few",   "more",   "most",  "other", "some",
        "such", "no",    "nor",    "too",     "very",  "also",   "been",  "being", "from",
        "here", "there", "they",   "them",    "their", "these",  "those", "about", "into",
        "over", "after", "before", "between", "out",   "up",     "down",  "its",   "you",
        "your", "we",    "our",    "he",      "she",   "his",    "her",   "my",    "me",
        "like", "know",  "think",  "go",      "going", "get",    "got",   "make",  "say",
        "said", "one",   "two",    "really",  "thing", "things", "way",   "well",  "because",
        "yeah", "okay",  "right",  "gonna",   "wanna", "dont",   "cant",  "thats"};
    return words;
}

// Compares character ranges directly, so the locale plays no part and a byte of a multi-byte UTF-8
// character ends a run: "café" gives the run "caf".
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Maximal runs of ASCII letters of at least minLength, in order.
std::vector<std::string_view> letterRuns(std::string_view text, size_t minLength) {
    // The views point into text, so the caller must keep that text alive while it uses them.
    std::vector<std::string_view> runs;
    size_t i = 0;
    while (i < text.size()) {
        if (!isAsciiLetter(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && isAsciiLetter(text[i])) ++i;
        if (i - start >= minLength) runs.push_back(text.substr(start, i - start));
    }
    return runs;
}

// A substring test with no word boundaries: "art" is found in "start".
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

json::array toArray(const std::vector<std::string>& items) {
    json::array out;
    for (const auto& s : items) out.emplace_back(s);
    return out;
}

}  // namespace

bool isStopWord(std::string_view word) {
    return stopWords().count(word) > 0;
}

const std::vector<TagCategory>& tagCategories() {
    // The order matters: it becomes the order of the category tags, and buildTags drops whatever
    // comes after the fifth match. A keyword may stand in two categories, as "video" does, and
    // then counts for both.
    static const std::vector<TagCategory> table = {
        {"tech",
         {"software", "code", "programming", "computer", "algorithm", "data", "digital", "server",
          "cloud", "network"}},
        {"business",
         {"money", "profit", "market", "revenue", "startup", "customer", "price", "sales",
          "subscription", "monetize"}},
        {"creative",
         {"design", "art", "music", "video", "animation", "visual", "color", "creative",
          "aesthetic", "draw"}},
        {"gaming",
         {"game", "player", "gaming", "play", "level", "score", "controller", "console",
          "multiplayer", "arcade"}},
        {"media",
         {"video", "audio", "stream", "podcast", "youtube", "content", "channel", "broadcast",
          "recording", "film"}},
        {"automation",
         {"automate", "automatic", "schedule", "trigger", "workflow", "pipeline", "batch", "script",
          "task"}},
    };
    return table;
}

std::vector<std::string> extractKeywords(std::string_view lowerText) {
    // The map has no useful order, so this list remembers the order of first appearance, which
    // later settles ties.
    std::vector<std::string> order;
    std::unordered_map<std::string, size_t> counts;
    for (std::string_view run : letterRuns(lowerText, 3)) {
        // Runs of exactly three letters are dropped here, so the effective minimum is four.
        if (run.size() < 4 || isStopWord(run)) continue;
        auto [it, inserted] = counts.try_emplace(std::string(run), 0);
        if (inserted) order.push_back(it->first);
        ++it->second;
    }
    // A stable sort keeps words with equal counts in order of first appearance. Each word in the
    // list has an entry in counts, so the lookups insert nothing while sorting.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return counts[a] > counts[b];
    });
    std::vector<std::string> keywords;
    for (const auto& word : order) {
        // Counts only fall from here on, so the first word said once ends the search: counts of 5,
        // 2, 2 and 1 give three keywords.
        if (counts[word] < 2 || keywords.size() == kMaxKeywords) break;
        keywords.push_back(word);
    }
    return keywords;
}

std::vector<std::string> matchCategories(std::string_view lowerText) {
    std::vector<std::string> matched;
    for (const auto& category : tagCategories()) {
        int hits = 0;
        for (auto keyword : category.keywords) {
            // A keyword counts once however often it occurs, but overlapping keywords count
            // separately: the word "player" alone contains "player" and "play", which makes two
            // hits for "gaming".
            if (contains(lowerText, keyword)) ++hits;
        }
        if (hits >= 2) matched.emplace_back(category.name);
    }
    return matched;
}

// Places left over by one kind are not given to the other: one category and eight keywords make
// six tags, not nine.
std::vector<std::string> buildTags(const std::vector<std::string>& categories,
                                   const std::vector<std::string>& keywords) {
    std::vector<std::string> tags;
    for (size_t i = 0; i < categories.size() && i < kTagsPerKind; ++i) {
        tags.push_back("#" + categories[i]);
    }
    for (size_t i = 0; i < keywords.size() && i < kTagsPerKind; ++i) {
        tags.push_back("#" + keywords[i]);
    }
    return tags;
}

std::vector<std::string> findBacklinks(std::string_view idea, const std::vector<DraftTitle>& drafts,
                                       std::string_view lowerText) {
    // The idea's own draft may be stored under the idea as given or in upper case with
    // underscores, so "my game" also excludes "MY_GAME".
    std::string upperForm = toUpperText(idea);
    std::replace(upperForm.begin(), upperForm.end(), ' ', '_');
    std::vector<std::string> links;
    for (const auto& draft : drafts) {
        if (draft.name == idea || draft.name == upperForm) continue;
        const std::string lowerTitle = toLowerText(draft.title);
        // The runs point into lowerTitle, which is therefore a named local that lives as long as
        // they do.
        const auto words = letterRuns(lowerTitle, 4);
        bool match = false;
        if (words.size() >= 2) {
            size_t present = 0;
            for (auto word : words) {
                if (contains(lowerText, word)) ++present;
            }
            // At least two title words, and at least half of them, must occur: two or three words
            // need 2, five words need 3, since 2 * 2 is less than 5. A word repeated in the title
            // is counted each time.
            match = present >= 2 && present * 2 >= words.size();
        } else if (words.size() == 1) {
            // A title with a single usable word is weak evidence, so that word must occur three
            // times. A title with no such word never matches.
            match = countOccurrences(lowerText, words.front()) >= 3;
        }
        if (match) links.push_back("[[" + draft.name + "]]");
    }
    return links;
}

// The minimum keeps the end iterator inside the vector when there are fewer than ten links.
std::vector<std::string> AutoTags::shownBacklinks() const {
    return {backlinks.begin(),
            backlinks.begin() + static_cast<long>(std::min(backlinks.size(), kShownBacklinks))};
}

// Both parts appear even when they are empty, each with a placeholder line. Tags are joined by
// spaces and links become list items, with no separator after the last one.
std::string AutoTags::draftSection() const {
    std::string body;
    if (tags.empty()) {
        body = "*No tags detected*";
    } else {
        for (size_t i = 0; i < tags.size(); ++i) body += (i ? " " : "") + tags[i];
    }
    body += "\n\n### Related Ideas\n";
    const auto shown = shownBacklinks();
    if (shown.empty()) {
        body += "*No related ideas detected*";
    } else {
        for (size_t i = 0; i < shown.size(); ++i) body += (i ? "\n- " : "- ") + shown[i];
    }
    return body;
}

// The object keeps insertion order, so the order of these assignments is the order in the JSON.
// The keywords are given in full, up to ten, although only the first five become tags.
json::object AutoTags::toJson() const {
    json::object o;
    o["tags"] = toArray(tags);
    o["backlinks"] = toArray(shownBacklinks());
    o["keywords"] = toArray(keywords);
    o["categories"] = toArray(categories);
    return o;
}

AutoTags computeAutoTags(std::string_view idea, std::string_view transcript,
                         const std::vector<DraftTitle>& drafts) {
    // The steps below get views of this string but return strings of their own, so the result does
    // not depend on it after the return.
    const std::string lower = toLowerText(transcript);
    AutoTags result;
    result.keywords = extractKeywords(lower);
    result.categories = matchCategories(lower);
    result.tags = buildTags(result.categories, result.keywords);
    result.backlinks = findBacklinks(idea, drafts, lower);
    return result;
}

}  // namespace zephra
