// The built-in template, where a custom template is found, and filling in the placeholders.
#include <gtest/gtest.h>

#include "core/text.h"
#include "ideas/draft_template.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::splitLines;
using zephra::test::TempDir;

namespace {

TEST(DraftTemplate, BuiltInLines) {
    // Written out line by line so that a changed template shows up here. The tests below rely on
    // the name and date placeholders, the summary sentence and the tags line that ends in a space;
    // the import tests also expect the scorecard section.
    const std::vector<std::string_view> expected = {
        "# [Idea Name]",
        "**Date:** {date}",
        "**Status:** Draft",
        "**Tags:** ",
        "",
        "## The Pitch",
        "*One sentence summary.*",
        "",
        "## The \"Zephra\" Review (Why is this cool?)",
        "*   Unfiltered thoughts.",
        "",
        "## The \"Suit\" Check (Feasibility)",
        "*   **Tech Stack:** TBD",
        "*   **Complexity:** TBD",
        "",
        "## Scorecard",
        "*   **Ease to Create:** [0-10]",
        "*   **Profitability:** [0-10]",
        "*   **Personal Want:** [User Scored]",
        "*   **Viral Potential:** [0-10]",
        "*   **Utility:** [0-10]",
        "",
        "## Action Items",
        "- [ ] Refine this document",
        "",  // the last line ends with a line break
    };
    EXPECT_EQ(splitLines(kBuiltInTemplate), expected);
}

// The files are added from the weakest place to the strongest, so each step shows one source
// taking over from the one before: built-in text, then the bundle's file, then the data folder's.
// The text also has to be looked up anew on each call for the later files to show.
TEST(DraftTemplate, LookupOrder) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto bundle = dir.path() / "bundle";
    EXPECT_EQ(templateText(data, bundle), kBuiltInTemplate);
    dir.write("bundle/assets/web/000_TEMPLATE.md", "bundle template");
    EXPECT_EQ(templateText(data, bundle), "bundle template");
    dir.write("data/000_TEMPLATE.md", "data template");
    EXPECT_EQ(templateText(data, bundle), "data template");
}

TEST(DraftTemplate, FillsEveryPlaceholder) {
    // Holds both spellings of the date, both summary sentences, the bracketed status and tags, and
    // the name twice, since every occurrence has to be filled and not just the first.
    const std::string templ =
        "# [Idea Name]\n**Date:** 2026-01-05 / {date}\n**Status:** "
        "[Draft/Review/Approved/Rejected]\n"
        "**Tags:** [comma, separated, tags]\n*One sentence summary of the idea.*\n"
        "*One sentence summary.*\n[Idea Name] again\n";
    const struct {
        const char* name;
        // The values stand in the order title, tags, pitch, fragment. An empty pitch leaves the
        // summary sentences as they are, an empty fragment adds no section, and empty tags leave
        // the tags line with its trailing space.
        DraftFields fields;
        std::string expected;
    } cases[] = {
        {"title and tags only",
         {"Big", "a, b", "", ""},
         "# Big\n**Date:** 2030-02-03 / 2030-02-03\n**Status:** Draft\n**Tags:** a, b\n"
         "*One sentence summary of the idea.*\n*One sentence summary.*\nBig again\n"},
        {"pitch and fragment",
         {"Big", "", "Pitch!", "buy milk"},
         "# Big\n**Date:** 2030-02-03 / 2030-02-03\n**Status:** Draft\n**Tags:** \nPitch!\n"
         "Pitch!\nBig again\n\n## Original Fragment\n> buy milk\n"},
        {"placeholders in the title are filled in later steps",
         {"On {date}", "", "", ""},
         "# On 2030-02-03\n**Date:** 2030-02-03 / 2030-02-03\n**Status:** Draft\n**Tags:** \n"
         "*One sentence summary of the idea.*\n*One sentence summary.*\nOn 2030-02-03 again\n"},
    };
    for (const auto& c : cases) {
        // In the last case the title "On {date}" becomes "On 2030-02-03", which only works if the
        // title is put in before the date is replaced; swapping these steps would leave the braces
        // in the draft.
        EXPECT_EQ(fillTemplate(templ, c.fields, "2030-02-03"), c.expected) << c.name;
    }
}

// Covers templates that have a tags line but no placeholder in it. The missing space after the
// colon is supplied, the kind of line break is kept, and a line that already has tags wins over
// the ones sent.
TEST(DraftTemplate, TagsGoIntoAnEmptyTagsLine) {
    const struct {
        const char* name;
        std::string templ;
        std::string tags;
        std::string expected;
    } cases[] = {
        {"built-in template", std::string(kBuiltInTemplate), "x, y",
         "# T\n**Date:** 2030-02-03\n**Status:** Draft\n**Tags:** x, y\n\n## The Pitch\n"},
        {"no tags sent keeps the empty line", std::string(kBuiltInTemplate), "",
         "# T\n**Date:** 2030-02-03\n**Status:** Draft\n**Tags:** \n\n## The Pitch\n"},
        {"a line without the trailing space, CRLF kept", "# [Idea Name]\r\n**Tags:**\r\nrest\r\n",
         "a", "# T\r\n**Tags:** a\r\nrest\r\n"},
        {"a tags line already filled is left alone", "# [Idea Name]\n**Tags:** fixed\n", "a",
         "# T\n**Tags:** fixed\n"},
        {"only the first empty line", "# [Idea Name]\n**Tags:** \n**Tags:** \n", "a",
         "# T\n**Tags:** a\n**Tags:** \n"},
        {"last line without a break", "# [Idea Name]\n**Tags:**", "a", "# T\n**Tags:** a"},
    };
    for (const auto& c : cases) {
        const std::string text = fillTemplate(c.templ, {"T", c.tags, "", ""}, "2030-02-03");
        // Compares only as much of the text as the case spells out, so that the built-in template
        // need not be repeated in full. A result that is too short fails the comparison, since
        // substr from 0 does not throw.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.name;
    }
}

TEST(DraftTemplate, TodayIsALocalDate) {
    std::string today = todayLocalDate();
    // Stops the test on a wrong length, because the checks below index positions 4 and 7. Only the
    // shape is tested, as the value depends on the day and the time zone of the run.
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(today[7], '-');
}

}  // namespace
