// Auto-tagging as tables: keywords, categories, tags, backlinks and the draft section.
#include "jobs/auto_tagger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include <string>
#include <vector>

#include "core/json_util.h"
#include "support/temp_dir.h"

namespace zephra {
namespace {

using Words = std::vector<std::string>;

// A keyword is a run of ASCII letters, longer than three, said at least twice and not a stop word.
// Higher counts come first; equal counts keep the order of first appearance, as "solar" before
// "panel" shows.
TEST(AutoTaggerTest, Keywords) {
    struct Case {
        const char* name;
        std::string text;
        Words expected;
    };
    // 12 distinct words, each said twice: only 10 survive.
    std::string twelve;
    const Words names = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                         "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
    // Each name gets the same count, 2, so the limit of ten keeps the first ten and drops "kilo"
    // and "lima".
    for (const auto& n : names) twelve += n + " " + n + " ";
    const std::vector<Case> cases = {
        {"said once never counts", "rocket garden", {}},
        {"twice counts", "rocket garden rocket", {"rocket"}},
        {"highest count first", "moon rocket moon rocket moon", {"moon", "rocket"}},
        {"stop words dropped", "because because really really would would", {}},
        {"three-letter words dropped", "cat cat dog dog", {}},
        {"runs split at non-letters", "solar-panel solar_panel solar2panel", {"solar", "panel"}},
        {"digits and accents break runs", "caf\xc3\xa9s caf\xc3\xa9s", {}},
        {"lower-cased before counting", "Rocket ROCKET rocket", {"rocket"}},
        {"at most ten", twelve, Words(names.begin(), names.begin() + 10)},
    };
    for (const auto& c : cases) {
        std::string lower = c.text;
        // extractKeywords is given text already in lower case, so the test does that step itself.
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which the bytes of "é" can be.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(extractKeywords(lower), c.expected) << c.name;
    }
}

// A category needs two of its words in the text. "video" alone gives nothing, and with "music" it
// gives creative.
TEST(AutoTaggerTest, Categories) {
    struct Case {
        const char* text;
        Words expected;
    };
    // The results follow a fixed category order, not the text: "game" and "score" come before
    // "money" and "profit", yet business is listed first.
    const std::vector<Case> cases = {
        {"a video with music", {"creative"}},
        {"a video with music and audio", {"creative", "media"}},
        {"only one video here", {}},
        // Substring matching: "art" inside "start", "code" inside "decoder".
        {"start the decoder on the server, then draw", {"tech", "creative"}},
        {"start the decoder", {}},
        {"the game had a high score, money and profit", {"business", "gaming"}},
        {"schedule a batch script", {"automation"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(matchCategories(c.text), c.expected) << c.text;
}

// Categories come before keywords and each kind is cut to five on its own, so "automation" and
// "ffff" are dropped. With no categories, the unused places are not needed for the keywords to
// appear.
TEST(AutoTaggerTest, TagsTakeFiveOfEachKind) {
    const Words categories = {"tech", "business", "creative", "gaming", "media", "automation"};
    const Words keywords = {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"};
    EXPECT_EQ(buildTags(categories, keywords),
              (Words{"#tech", "#business", "#creative", "#gaming", "#media", "#aaaa", "#bbbb",
                     "#cccc", "#dddd", "#eeee"}));
    EXPECT_EQ(buildTags({}, {"rocket"}), Words{"#rocket"});
    EXPECT_TRUE(buildTags({}, {}).empty());
}

// Title words of three letters or fewer are left out first. With several words left, two must
// occur in the transcript: two of four is enough, one of two is not. With a single word left, it
// must occur three times, also inside other words, as "tent" does in "attention".
TEST(AutoTaggerTest, Backlinks) {
    struct Case {
        const char* name;
        DraftTitle draft;
        std::string transcript;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"two title words present", {"SOLAR_KITE", "Solar Kite Project"}, "the solar kite", true},
        {"half of the words is enough", {"X", "garden robot helper tools"}, "garden robot", true},
        {"one of two words is too few", {"X", "garden robot"}, "garden only", false},
        {"one of four words is too few", {"X", "garden robot helper tools"}, "robot", false},
        {"repeated title words count each time", {"X", "robot robot"}, "robot", true},
        {"short title words are ignored", {"X", "Big Red Box"}, "big red box", false},
        {"single word needs three mentions",
         {"X", "Hydroponics"},
         "hydroponics hydroponics",
         false},
        {"single word three times",
         {"X", "Hydroponics"},
         "hydroponics, hydroponics and hydroponics",
         true},
        {"single word found inside others", {"X", "Tent"}, "tents, contents, attention", true},
        {"no usable word", {"X", "A to Z"}, "a to z a to z a to z", false},
    };
    for (const auto& c : cases) {
        // One draft at a time, so a link can only come from the case at hand.
        auto links = findBacklinks("My Idea", {c.draft}, c.transcript);
        EXPECT_EQ(!links.empty(), c.linked) << c.name;
        if (c.linked) {
            EXPECT_EQ(links, Words{"[[" + c.draft.name + "]]"}) << c.name;
        }
    }
}

// The idea's own draft is known by its file name, either the idea's name as it is or its form in
// capitals with underscores. The title does not decide: SOLAR_KITE_2 carries the same one and is
// still linked.
TEST(AutoTaggerTest, OwnDraftIsNeverLinked) {
    const std::string transcript = "solar kite solar kite";
    const std::vector<DraftTitle> drafts = {
        {"Solar Kite", "Solar Kite"}, {"SOLAR_KITE", "Solar Kite"}, {"SOLAR_KITE_2", "Solar Kite"}};
    EXPECT_EQ(findBacklinks("Solar Kite", drafts, transcript), Words{"[[SOLAR_KITE_2]]"});
}

// All fifteen links are kept in the result; the limit of ten applies to what is shown, in the
// draft section and in the JSON alike.
TEST(AutoTaggerTest, DraftSectionAndTagFileShowTenBacklinksOfFifteen) {
    std::vector<DraftTitle> drafts;
    for (int i = 0; i < 15; ++i) drafts.push_back({"D" + std::to_string(i), "garden robot"});
    // The text goes in with its capital letter and "garden" still matches. No word is said twice,
    // so there are no keywords and the only tag comes from the category.
    AutoTags tags = computeAutoTags("Mine", "Garden robot video and music", drafts);
    ASSERT_EQ(tags.backlinks.size(), 15u);
    EXPECT_EQ(tags.shownBacklinks().size(), 10u);
    EXPECT_EQ(tags.tags, Words{"#creative"});
    const std::string section = tags.draftSection();
    EXPECT_EQ(section.rfind("#creative\n\n### Related Ideas\n- [[D0]]\n- [[D1]]", 0), 0u)
        << section;
    EXPECT_NE(section.find("- [[D9]]"), std::string::npos);
    EXPECT_EQ(section.find("[[D10]]"), std::string::npos);
    // The section ends without a line break.
    EXPECT_EQ(section.back(), ']');
    EXPECT_EQ(toJson(tags.toJson()),
              R"({"tags":["#creative"],"backlinks":["[[D0]]","[[D1]]","[[D2]]","[[D3]]",)"
              R"("[[D4]]","[[D5]]","[[D6]]","[[D7]]","[[D8]]","[[D9]]"],"keywords":[],)"
              R"("categories":["creative"]})");
}

// Both parts get a placeholder line when there is nothing to show, so the section is never empty.
TEST(AutoTaggerTest, EmptyFindingsSection) {
    AutoTags tags = computeAutoTags("Mine", "it is what it is, and so on", {});
    EXPECT_EQ(tags.draftSection(),
              "*No tags detected*\n\n### Related Ideas\n*No related ideas detected*");
}

}  // namespace
}  // namespace zephra
