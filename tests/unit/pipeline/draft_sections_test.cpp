// Finding an idea's draft and adding sections to it once; the transcript cuts.
#include "jobs/draft_sections.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace zephra {
namespace {

namespace fs = std::filesystem;

TEST(DraftSectionsTest, FindsTheDraftByEachRule) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under DRAFTS
        std::string idea;
        std::string expected;  // file name, empty for none
    };
    // Rules are told apart by what each file lacks: MY_IDEA.md has no title line, so only its name
    // can match, and "other.md" can match only through its title, which may hold the idea among
    // other words. The title in "beyond five lines" stands on line six, just past the part that is
    // searched.
    const std::vector<Case> cases = {
        {"exact name first",
         {{"My Idea.md", "x"}, {"MY_IDEA.md", "# My Idea"}},
         "My Idea",
         "My Idea.md"},
        {"title file name", {{"MY_IDEA.md", "no title"}}, "My Idea!", "MY_IDEA.md"},
        {"title search, any case",
         {{"other.md", "intro\n\n# The MY IDEA plan\n"}},
         "my idea",
         "other.md"},
        {"title beyond five lines", {{"other.md", "1\n2\n3\n4\n5\n# My Idea\n"}}, "My Idea", ""},
        {"title search beyond ASCII letters",
         {{"cafe.md", "# CAFÉ PLAN für ЖУРНАЛ\n"}},
         "Café plan FÜR журнал",
         "cafe.md"},
        {"heading of level two is no title", {{"other.md", "## My Idea\n"}}, "My Idea", ""},
        {"file that is not text skipped", {{"bad.md", "# My Idea \xff\n"}}, "My Idea", ""},
        {"other extensions ignored", {{"other.txt", "# My Idea\n"}}, "My Idea", ""},
        {"idea cannot climb out", {}, "../outside", ""},
    };
    for (const auto& c : cases) {
        test::TempDir data;
        // Made even for a case without files, so that "../outside" is tried against a folder that
        // exists.
        fs::create_directories(data.path() / "DRAFTS");
        for (const auto& [name, body] : c.files) data.write("DRAFTS/" + name, body);
        // Bait next to DRAFTS: both its path, DRAFTS/../outside.md, and its title fit the idea
        // "../outside", so a lookup that left the folder would find it.
        data.write("outside.md", "# ../outside\n");
        auto found = _findDraftFile(data.path(), c.idea);
        if (c.expected.empty()) {
            // The message is built only when the check fails, which is when found holds a path to
            // dereference.
            EXPECT_FALSE(found) << c.name << ": " << found->string();
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->filename().string(), c.expected) << c.name;
        }
    }
    // No DRAFTS folder at all gives no draft, not an exception.
    test::TempDir empty;
    EXPECT_FALSE(_findDraftFile(empty.path(), "My Idea"));
}

TEST(DraftSectionsTest, AppendsEachHeadingOnce) {
    test::TempDir data;
    // There is no newline after "Notes", so the expected text below shows the blank line that the
    // append itself puts before the heading.
    const fs::path draft = data.write("DRAFTS/MY_IDEA.md", "# My Idea\n\nNotes");
    EXPECT_TRUE(_appendToDraft(data.path(), "My Idea", "Transcript", "hello there"));
    EXPECT_EQ(readFile(draft), "# My Idea\n\nNotes\n\n## Transcript\n\nhello there\n");
    // The heading decides, not the text: "second" is new but "## Transcript" is already there, so
    // nothing is written.
    EXPECT_FALSE(_appendToDraft(data.path(), "My Idea", "Transcript", "second"));
    EXPECT_TRUE(_appendToDraft(data.path(), "My Idea", "Tags", "#x"));
    // Each append puts two newlines in front of its heading and one after its text, so after the
    // newline ending "hello there" two blank lines precede "## Tags".
    EXPECT_EQ(readFile(draft),
              "# My Idea\n\nNotes\n\n## Transcript\n\nhello there\n\n\n## Tags\n\n#x\n");
}

TEST(DraftSectionsTest, HeadingTextAnywhereCountsAsPresent) {
    test::TempDir data;
    // "## Transcript" is found inside "## Transcripts", in the middle of a line, and that is
    // enough to block the append.
    const std::string body = "# My Idea\nsee the ## Transcripts of last week";
    const fs::path draft = data.write("DRAFTS/MY_IDEA.md", body);
    EXPECT_FALSE(_appendToDraft(data.path(), "My Idea", "Transcript", "text"));
    EXPECT_EQ(readFile(draft), body);
    // False also means that no draft was found, so the result alone does not tell the two cases
    // apart.
    EXPECT_FALSE(_appendToDraft(data.path(), "Nobody", "Transcript", "text"));
}

TEST(DraftSectionsTest, TranscriptCuts) {
    const std::string note = "\n\n*[...truncated — full transcript in MEDIA/]*";
    const std::string exact(3000, 'a');
    EXPECT_EQ(draftTranscript(exact), exact);
    // At 3001 characters the first 3000 stay and the "b" gives way to the note, so the result is
    // longer than the input.
    EXPECT_EQ(draftTranscript(exact + "b"), exact + note);
    // Characters, not bytes: 3000 two-byte letters stay whole, the 3001st goes.
    std::string wide;
    // Each round adds one é, two bytes in UTF-8: 6000 bytes in all, but still 3000 characters and
    // so within the limit.
    for (int i = 0; i < 3000; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(draftTranscript(wide), wide);
    EXPECT_EQ(draftTranscript(wide + "\xc3\xa9"), wide + note);

    // The prompt cut has its own limit of 8000 and a plain marker without the pointer to MEDIA/.
    const std::string prompt(8000, 'p');
    EXPECT_EQ(promptTranscript(prompt), prompt);
    EXPECT_EQ(promptTranscript(prompt + "q"), prompt + "\n\n[...truncated...]");
}

}  // namespace
}  // namespace zephra
