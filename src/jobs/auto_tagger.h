// Auto-tagging of transcripts, all local: keywords from word counts, categories from a fixed
// keyword table, backlinks to other drafts the transcript talks about, and the draft section and
// tag file made of them.
#pragma once

#include "ideas/idea_store.h"

#include <boost/json/object.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

struct TagCategory {
    std::string_view name;
    std::vector<std::string_view> keywords;
};

// Words that never become keywords (lower case).
bool isStopWord(std::string_view word);
// The category table, in order.
const std::vector<TagCategory>& tagCategories();

using ideas::DraftTitle;

// Each function takes the lower-cased transcript.
// Words of 4+ letters (from runs of 3+ ASCII letters), not stop words, said at least twice: by
// count, highest first (ties in order of first appearance), at most 10.
std::vector<std::string> extractKeywords(std::string_view lowerText);
// Categories with at least 2 keywords occurring as substrings, in table order.
std::vector<std::string> matchCategories(std::string_view lowerText);
// "#" + the first 5 categories, then "#" + the first 5 keywords.
std::vector<std::string> buildTags(const std::vector<std::string>& categories,
                                   const std::vector<std::string>& keywords);
// "[[name]]" for every draft (except the idea's own) whose title the transcript talks about.
std::vector<std::string> findBacklinks(std::string_view idea, const std::vector<DraftTitle>& drafts,
                                       std::string_view lowerText);

struct AutoTags {
    std::vector<std::string> keywords;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    // All matches; the draft section and the tag file take the first 10.
    std::vector<std::string> backlinks;

    std::vector<std::string> shownBacklinks() const;
    // The body of the draft's "Tags" section.
    std::string draftSection() const;
    // {"tags", "backlinks" (first 10), "keywords", "categories"}
    boost::json::object toJson() const;
};

AutoTags computeAutoTags(std::string_view idea, std::string_view transcript,
                         const std::vector<DraftTitle>& drafts);

}  // namespace zephra
