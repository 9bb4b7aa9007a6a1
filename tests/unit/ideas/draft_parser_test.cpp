// Reading draft files: the recognised lines, the scorecard rule, the flags and the media count.
#include <gtest/gtest.h>

#include "ideas/draft_parser.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;

namespace {

// One text and the fields expected from it. Each case is parsed under the name IDEA.md, so the
// title "IDEA" means that no title line was found and the file name stood in.
struct LineCase {
    const char* name;
    std::string text;
    std::string title, status, date;
    std::vector<std::string> tags;
};

TEST(DraftParser, RecognisedLines) {
    // A missing line and an empty one differ: without a status line the status is "Draft", while
    // "**Status:**" alone makes it empty, and "# " does the same to the title. Markers count only
    // at the very start of a line, and a later line of the same kind replaces the earlier one,
    // tags included.
    const LineCase cases[] = {
        {"no marker lines", "just some text\n", "IDEA", "Draft", "", {}},
        {"empty file", "", "IDEA", "Draft", "", {}},
        {"all four",
         "# My Idea\n**Date:** 2026-01-05\n**Status:** Review\n**Tags:** ai, tools\n",
         "My Idea",
         "Review",
         "2026-01-05",
         {"ai", "tools"}},
        {"empty tags dropped", "**Tags:** ai, , tools ,", "IDEA", "Draft", "", {"ai", "tools"}},
        {"last line of each kind wins",
         "# First\n**Status:** Review\n# Second\n**Status:** Rejected\n**Tags:** a\n**Tags:** b\n",
         "Second",
         "Rejected",
         "",
         {"b"}},
        {"markers only at line start",
         " # Not\n  **Status:** Nope\ntext **Tags:** x\n",
         "IDEA",
         "Draft",
         "",
         {}},
        {"level-2 heading is no title", "## Section\n", "IDEA", "Draft", "", {}},
        {"carriage returns trimmed",
         "# Title \r\n**Status:**\tDone\r\n**Date:** d\r\n",
         "Title",
         "Done",
         "d",
         {}},
        {"unicode whitespace trimmed", "# \xC2\xA0T\xE3\x80\x80\n", "T", "Draft", "", {}},
        {"empty title line", "# \n", "", "Draft", "", {}},
        {"status without text", "**Status:**\n", "IDEA", "", "", {}},
        {"tags line without tags", "**Tags:** \n", "IDEA", "Draft", "", {}},
        {"hash without space is no title", "#Title\n", "IDEA", "Draft", "", {}},
    };
    for (const auto& c : cases) {
        DraftRecord r = parseDraftText("IDEA.md", c.text);
        EXPECT_EQ(r.filename, "IDEA.md") << c.name;
        EXPECT_EQ(r.title, c.title) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.date, c.date) << c.name;
        EXPECT_EQ(r.tags, c.tags) << c.name;
        // The content is the whole text as given, carriage returns included. Trimming applies only
        // to the extracted fields.
        EXPECT_EQ(r.content, c.text) << c.name;
    }
}

TEST(DraftParser, ScorecardRule) {
    // The cases put text after this heading, so their score lines lie inside the scorecard unless
    // another level-2 heading comes first.
    const std::string head = "# T\n\n## Scorecard\n";
    // One score line is enough: a bold label followed by a number that ends the line, apart from
    // trailing whitespace. "7.5" counts; "7.", ".5" and "7 points" do not. The section runs from
    // the marker to the next level-2 heading, so a number before or after it is ignored.
    const struct {
        const char* name;
        std::string text;
        // The two flags are separate: a card that holds only placeholders sets the first and not
        // the second. The marker is also found inside "### Scorecard", whose last two hashes begin
        // it.
        bool hasScorecard, scored;
    } cases[] = {
        {"no scorecard", "# T\n*   **Utility:** 7\n", false, false},
        {"only utility scored", head + "*   **Ease to Create:** [0-10]\n*   **Utility:** 7\n", true,
         true},
        {"placeholders only",
         head + "*   **Ease to Create:** [0-10]\n*   **Personal Want:** [User Scored]\n", true,
         false},
        {"decimal", head + "*   **Utility:** 7.5\n", true, true},
        {"trailing spaces and CR", head + "*   **Utility:** 7 \r\n", true, true},
        {"number directly after label", head + "**Utility:**7\n", true, true},
        {"number only after the next section",
         head + "*   **Utility:** [0-10]\n\n## Action Items\n*   **Later:** 9\n", true, false},
        {"scorecard without score lines", head + "nothing here\n", true, false},
        {"number not at line end", head + "*   **Utility:** 7 points\n", true, false},
        {"half decimal", head + "*   **Utility:** 7.\n", true, false},
        {"leading-dot number", head + "*   **Utility:** .5\n", true, false},
        {"two dots", head + "*   **Utility:** 1.2.3\n", true, false},
        {"empty label", head + "**** 7\n", true, false},
        {"star inside label", head + "**Ut*ility:** 7\n", true, false},
        {"three stars before label", head + "***Utility:** 7\n", true, true},
        {"label and number on separate lines", head + "*   **Utility:**\n7\n", true, false},
        {"number before the scorecard", "**Utility:** 7\n" + head, true, false},
        {"heading text contains the marker", "### Scorecard\n**Utility:** 3\n", true, true},
        {"section ends at a later level-2 heading only",
         head + "### Sub\n**Utility:** 4\n## Next\n", true, true},
    };
    for (const auto& c : cases) {
        DraftRecord r = parseDraftText("X.md", c.text);
        EXPECT_EQ(r.hasScorecard, c.hasScorecard) << c.name;
        EXPECT_EQ(r.isScored, c.scored) << c.name;
    }
}

TEST(DraftParser, Flags) {
    DraftRecord plain = parseDraftText("X.md", "# T\n");
    EXPECT_FALSE(plain.hasOriginalFragment);
    EXPECT_FALSE(plain.isUncertain);
    // The uncertain mark is found in the middle of the last line, which has no line break after
    // it.
    DraftRecord flagged = parseDraftText(
        "X.md", "x\n## Original Fragment\n> buy milk\nnote: UNCERTAIN INTERPRETATION");
    EXPECT_TRUE(flagged.hasOriginalFragment);
    EXPECT_TRUE(flagged.isUncertain);
    // The mark has to be in capitals, so the same words in ordinary prose do not set the flag.
    EXPECT_FALSE(parseDraftText("X.md", "uncertain interpretation").isUncertain);
}

TEST(DraftParser, IdeaNames) {
    // Only the last extension goes, so "a.b.md" keeps its inner dot. In ".md" the dot leads the
    // name and starts no extension, so the whole name stays. The package prefix is kept too.
    const std::pair<const char*, const char*> cases[] = {
        {"MY_IDEA.md", "MY_IDEA"},
        {"a.b.md", "a.b"},
        {"PKG_MY_IDEA.md", "PKG_MY_IDEA"},
        {".md", ".md"},
        {"notes.txt", "notes"},
        {"plain", "plain"},
    };
    for (const auto& [file, idea] : cases) EXPECT_EQ(ideaName(file), idea) << file;
    // Without their extension these names are "." and "..", which under /m would mean the media
    // folder itself or its parent, so no folder is given for them.
    EXPECT_FALSE(mediaFolderFor("/m", "..md"));
    EXPECT_FALSE(mediaFolderFor("/m", "...md"));
    EXPECT_EQ(*mediaFolderFor("/m", "IDEA.md"), std::filesystem::path("/m/IDEA"));
}

TEST(DraftParser, ParsesFilesAndCountsMedia) {
    TempDir dir;
    auto file = dir.write("DRAFTS/MY_IDEA.md", "# Mine\n");
    dir.write("MEDIA/MY_IDEA/original/clip.mp4", "v");
    dir.write("MEDIA/MY_IDEA/thumbnails/clip.jpg", "j");
    // Folders do not count as media, however deep they are.
    std::filesystem::create_directories(dir.path() / "MEDIA/MY_IDEA/empty/deeper");
    std::filesystem::create_symlink(dir.path() / "MEDIA/MY_IDEA/original/clip.mp4",
                                    dir.path() / "MEDIA/MY_IDEA/link.mp4");
    // Entering this link would count clip.mp4 once more and give 4.
    std::filesystem::create_directory_symlink(dir.path() / "MEDIA/MY_IDEA/original",
                                              dir.path() / "MEDIA/MY_IDEA/linked-folder");
    auto r = parseDraft(file, dir.path() / "MEDIA");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Mine");
    // Two files and the link to a file; the linked folder is not entered.
    EXPECT_EQ(r->mediaCount, 3);
    EXPECT_TRUE(r->hasMedia());

    auto other = dir.write("DRAFTS/OTHER.md", "x");
    // An idea with no media folder has a count of 0, and the draft is still parsed.
    EXPECT_EQ(parseDraft(other, dir.path() / "MEDIA")->mediaCount, 0);
    EXPECT_FALSE(parseDraft(other, dir.path() / "MEDIA")->hasMedia());
}

TEST(DraftParser, UnreadableOrNonUtf8FilesGiveNothing) {
    TempDir dir;
    EXPECT_FALSE(parseDraft(dir.path() / "missing.md", dir.path()));
    // C3 opens a two-byte sequence, but 28 is no continuation byte, so the whole file is refused,
    // valid title line included. In the next case C3 is followed by A9, which is valid.
    EXPECT_FALSE(parseDraft(dir.write("bad.md", "# T\n\xC3\x28\n"), dir.path()));
    EXPECT_TRUE(parseDraft(dir.write("good.md", "# Caf\xC3\xA9\n"), dir.path()));
}

TEST(DraftRecordJson, KeysInOrderAndRoundTrip) {
    DraftRecord r = parseDraftText("A.md", "# A\n**Tags:** x, y\n");
    // The parser sees only the text, so the count is set by hand here. A value above 0 also makes
    // has_media true below.
    r.mediaCount = 2;
    auto o = r.toJson();
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    // The object keeps its keys in the order they were added, and that order is part of the
    // output, so the names are compared as a list and not as a set.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"filename", "title", "status", "tags", "date",
                                        "has_scorecard", "is_scored", "has_original_fragment",
                                        "is_uncertain", "content", "has_media", "media_count"}));
    EXPECT_EQ(o.at("has_media"), true);
    EXPECT_EQ(DraftRecord::fromJson(o), r);
    // The head is the record's JSON without its media keys, and the append adds those two and
    // closes the object. The result must equal the full serialisation byte for byte, which works
    // only while the media keys come last in toJson.
    std::string head = recordJsonHead(r);
    appendMediaKeys(head, 2);
    EXPECT_EQ(head, boost::json::serialize(o));
}

}  // namespace
