// Draft operations on files: save, create, move, promote and score.
#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/json_util.h"
#include "ideas/draft_operations.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(DraftOperations, ScoredText) {
    // A score line is a star, at least one whitespace character that is no line break, and the
    // label in bold. Everything after the label up to the line's end is replaced, so the "b" in "1
    // b" goes too, while a carriage return and the text before the star stay.
    const struct {
        const char* name;
        // The label is plain text and not a pattern: the dots in "Ease.to.Create" match no spaces,
        // so that case changes nothing.
        std::string text, label, value, expected;
    } cases[] = {
        {"replaces the value", "*   **Ease to Create:** [0-10]\n*   **Utility:** [0-10]\n",
         "Ease to Create", "8", "*   **Ease to Create:** 8\n*   **Utility:** [0-10]\n"},
        {"nothing after the label keeps the next line", "*   **Utility:**\nnext\n", "Utility", "7",
         "*   **Utility:** 7\nnext\n"},
        {"spaces and tabs after the label", "*\t**Utility:** \t old stuff\r\nnext", "Utility",
         "7.5", "*\t**Utility:** 7.5\r\nnext"},
        {"every occurrence", "* **Utility:** 1\ntext\n*  **Utility:** 2", "Utility", "9",
         "* **Utility:** 9\ntext\n*  **Utility:** 9"},
        {"needs whitespace after the star", "***Utility:** 1\n", "Utility", "9",
         "***Utility:** 1\n"},
        {"never crosses a line break", "*\n**Utility:** 1\n", "Utility", "9",
         "*\n**Utility:** 1\n"},
        {"needs a star", "-   **Utility:** 1\n", "Utility", "9", "-   **Utility:** 1\n"},
        {"part of a line", "a *  **Utility:** 1 b\n", "Utility", "9", "a *  **Utility:** 9\n"},
        {"label matched literally", "*  **Ease to Create:** 1\n", "Ease.to.Create", "9",
         "*  **Ease to Create:** 1\n"},
        {"missing label", "# nothing\n", "Utility", "9", "# nothing\n"},
        {"unicode whitespace run", "*\xC2\xA0**Utility:** 1\n", "Utility", "2",
         "*\xC2\xA0**Utility:** 2\n"},
        {"string value as sent", "*   **Personal Want:** [User Scored]\n", "Personal Want", "high",
         "*   **Personal Want:** high\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scoredText(c.text, c.label, c.value), c.expected) << c.name;
    }
}

TEST(DraftOperations, ScoresFromRequest) {
    // Covers a null, which is dropped, a string, which loses its quotes, whole and decimal
    // numbers, and a key that stands for no score.
    auto body = zephra::parseJson(
                    R"({"utility": null, "viral": "wow", "ease": 8, "personal_want": 7.5,
                        "profitability": 7.0, "other": 1})")
                    .as_object();
    using Scores = std::vector<std::pair<std::string, std::string>>;
    // The result has an order of its own, not that of the request: "viral" comes second there and
    // last here. Numbers keep their form, so 7.0 does not turn into 7.
    EXPECT_EQ(scoresFromRequest(body), (Scores{{"Ease to Create", "8"},
                                               {"Profitability", "7.0"},
                                               {"Personal Want", "7.5"},
                                               {"Viral Potential", "wow"}}));
}

TEST(DraftOperations, ScoreDraftWritesOnce) {
    TempDir dir;
    const auto file = dir.write("IDEA.md",
                                "## Scorecard\n*   **Ease to Create:** [0-10]\n"
                                "*   **Utility:** [0-10]\n");
    // Both scores go into one text, so the second must not bring back the placeholder that the
    // first replaced.
    scoreDraft(file, {{"Ease to Create", "8"}, {"Utility", "3"}});
    EXPECT_EQ(zephra::readFile(file),
              "## Scorecard\n*   **Ease to Create:** 8\n*   **Utility:** 3\n");
}

TEST(DraftOperations, ApprovedText) {
    // Every marker is filled, even in the middle of a line, and the rest of its line is replaced.
    // Line endings stay as they are, and a text without a status line gets none added.
    const std::pair<std::string, std::string> cases[] = {
        {"# T\n**Status:** Review\nnext\n", "# T\n**Status:** Approved\nnext\n"},
        {"**Status:**\n", "**Status:** Approved\n"},
        {"**Status:**\t  Draft  \r\nx", "**Status:** Approved\r\nx"},
        {"a **Status:** b\n**Status:** c", "a **Status:** Approved\n**Status:** Approved"},
        {"no status\n", "no status\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(approvedText(in), out) << in;
}

TEST(DraftOperations, PromoteWritesPackageAndDraft) {
    TempDir dir;
    const auto draft = dir.write("DRAFTS/IDEA.md", "# I\n**Status:** Review\nrest\n");
    // An existing package is overwritten under the same name, where a move would pick a numbered
    // one.
    dir.write("PACKAGES/PKG_IDEA.md", "old package");
    EXPECT_EQ(promoteDraft(draft, dir.path() / "PACKAGES"), "PKG_IDEA.md");
    EXPECT_EQ(zephra::readFile(dir.path() / "PACKAGES/PKG_IDEA.md"),
              "# I\n**Status:** Approved\nrest\n");
    // The draft stays where it was and takes the new status as well, so both files end up with the
    // same text.
    EXPECT_EQ(zephra::readFile(draft), "# I\n**Status:** Approved\nrest\n");
}

TEST(DraftOperations, MoveNumbersTakenNames) {
    TempDir dir;
    // Both the plain name and the first number are taken, so the move has to go on to _2. Checking
    // for the plain name alone would overwrite IDEA_1.md.
    dir.write("_TRASH/IDEA.md", "t0");
    dir.write("_TRASH/IDEA_1.md", "t1");
    const auto draft = dir.write("DRAFTS/IDEA.md", "mine");
    EXPECT_EQ(moveDraft(draft, dir.path() / "_TRASH"), "IDEA_2.md");
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_EQ(zephra::readFile(dir.path() / "_TRASH/IDEA_2.md"), "mine");
    // The file that held the name first keeps its content.
    EXPECT_EQ(zephra::readFile(dir.path() / "_TRASH/IDEA.md"), "t0");

    const auto other = dir.write("DRAFTS/OTHER.md", "o");
    EXPECT_EQ(moveDraft(other, dir.path() / "_ARCHIVE"), "OTHER.md");  // folder created
    EXPECT_EQ(zephra::readFile(dir.path() / "_ARCHIVE/OTHER.md"), "o");
}

TEST(DraftOperations, CreateNumbersAndSaveReplaces) {
    TempDir dir;
    const auto drafts = dir.path() / "DRAFTS";
    fs::create_directories(drafts);
    // Only the title is given. The file name comes from it, in capitals and with underscores for
    // spaces.
    const DraftFields fields{"My big idea", "", "", ""};
    // The date is passed in, so the expected text does not depend on the day the test runs.
    EXPECT_EQ(createDraft(drafts, kBuiltInTemplate, fields, "2030-02-03"), "MY_BIG_IDEA.md");
    EXPECT_EQ(createDraft(drafts, kBuiltInTemplate, fields, "2030-02-03"), "MY_BIG_IDEA_1.md");
    EXPECT_EQ(createDraft(drafts, kBuiltInTemplate, fields, "2030-02-03"), "MY_BIG_IDEA_2.md");
    const std::string text = zephra::readFile(drafts / "MY_BIG_IDEA_1.md");
    // With a start position of 0, rfind can match only at the beginning, so this is a test for a
    // prefix. The number goes into the file name alone, and the heading keeps the title as given.
    EXPECT_EQ(text.rfind("# My big idea\n**Date:** 2030-02-03\n**Status:** Draft\n", 0), 0u);

    saveDraft(drafts / "MY_BIG_IDEA.md", "replaced");
    EXPECT_EQ(zephra::readFile(drafts / "MY_BIG_IDEA.md"), "replaced");
    // No temporary files are left next to the drafts.
    int files = 0;
    // Adds 1 for each regular file. Three creates and one save over an existing draft make 3, so a
    // leftover temporary file would show as a fourth.
    for (const auto& e : fs::directory_iterator(drafts)) files += e.is_regular_file();
    EXPECT_EQ(files, 3);
}

}  // namespace
