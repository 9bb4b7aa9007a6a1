// The clarification lists: reading open items, adding, removing and recording elaborated text.
#include <gtest/gtest.h>

#include "core/fs.h"
#include "ideas/clarification_list.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;

namespace {

TEST(ClarificationList, OpenItems) {
    // A marker may be indented, and the text after it is trimmed on both sides. Ticked "[x]" lines
    // and plain text are not open items.
    EXPECT_EQ(clarificationItemsOf("- [ ] first\n   - [ ]   second  \n- [x] done\ntext\n"),
              (std::vector<std::string>{"first", "second"}));
    // A bare marker still counts as an item with empty text. Only the leading marker is taken off,
    // so the second "- [ ]" stays in the item, and two spaces after the dash make the line no
    // marker at all.
    EXPECT_EQ(clarificationItemsOf("- [ ]\n\t- [ ] a - [ ] b\r\n-  [ ] no\n"),
              (std::vector<std::string>{"", "a - [ ] b"}));
    EXPECT_TRUE(clarificationItemsOf("").empty());
    TempDir dir;
    // A list that was never written reads as empty instead of throwing.
    EXPECT_TRUE(getClarificationItems(dir.path() / "NEEDCLARIFICATION.md").empty());
}

TEST(ClarificationList, AddStartsTheFileWithItsHeader) {
    TempDir dir;
    const auto file = dir.path() / "NEEDCLARIFICATION.md";
    // The first add finds no file and writes the header before its item. The second appends only
    // its own line, so the header appears once.
    addClarificationItem(file, "buy milk");
    addClarificationItem(file, "call mum");
    EXPECT_EQ(zephra::readFile(file),
              "# NEED CLARIFICATION\n**Status:** Awaiting Input\n\n"
              "The following fragments need elaboration:\n\n- [ ] buy milk\n- [ ] call mum\n");
    EXPECT_EQ(getClarificationItems(file), (std::vector<std::string>{"buy milk", "call mum"}));
}

TEST(ClarificationList, AddKeepsAnItemOnItsOwnLine) {
    TempDir dir;
    // The text has no final line break, so the add has to supply one or both items would share a
    // line. An existing file gets no header either.
    const auto file = dir.write("NEEDCLARIFICATION.md", "- [ ] edited by hand");
    addClarificationItem(file, "next");
    EXPECT_EQ(zephra::readFile(file), "- [ ] edited by hand\n- [ ] next\n");
}

// The match is the first open item that contains the text, not one equal to it: "buy milk" takes
// "buy milk now", and "later" takes "buy milk later". The ticked line and the plain line hold the
// same words and must stay.
TEST(ClarificationList, RemoveTakesOnlyTheFirstOpenMatch) {
    const std::string text =
        "# H\n- [x] buy milk\n- [ ] buy milk now\nbuy milk\n- [ ] buy milk later\n";
    const struct {
        const char* original;
        bool removed;
        std::string expected;
    } cases[] = {
        {"buy milk", true, "# H\n- [x] buy milk\nbuy milk\n- [ ] buy milk later\n"},
        {"later", true, "# H\n- [x] buy milk\n- [ ] buy milk now\nbuy milk\n"},
        {"absent", false, text},
    };
    for (const auto& c : cases) {
        bool removed = false;
        EXPECT_EQ(withoutClarificationItem(text, c.original, removed), c.expected) << c.original;
        EXPECT_EQ(removed, c.removed) << c.original;
    }
    TempDir dir;
    const auto file = dir.write("NEEDCLARIFICATION.md", text);
    removeClarificationItem(file, "buy milk");
    EXPECT_EQ(zephra::readFile(file), cases[0].expected);
    // Removing from a missing list does nothing, and must not leave an empty file behind.
    removeClarificationItem(dir.path() / "missing.md", "x");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.md"));
}

TEST(ClarificationList, ClarifiedBlocks) {
    TempDir dir;
    const auto file = dir.path() / "clarified.md";
    EXPECT_EQ(readClarified(file), "");
    EXPECT_EQ(clarifiedCount(file), 0);
    appendClarified(file, "Milk: oat");
    appendClarified(file, "Second");
    EXPECT_EQ(readClarified(file),
              "\n## Milk: oat\n(Processed via Orrery)\n\n\n## Second\n(Processed via Orrery)\n\n");
    EXPECT_EQ(clarifiedCount(file), 2);
    // The count is of "## " anywhere, not of heading lines: "#### a" ends in one and the second
    // line holds two, which makes 3.
    dir.write("clarified.md", "#### a\n## b ## c\n");
    EXPECT_EQ(clarifiedCount(file), 3);
}

TEST(ClarificationList, NonTextFileIsAnError) {
    TempDir dir;
    // The byte FF never occurs in UTF-8. The add has to fail before it writes, so the file keeps
    // its bytes.
    const auto file = dir.write("NEEDCLARIFICATION.md", "- [ ] \xFF\n");
    EXPECT_THROW(getClarificationItems(file), std::runtime_error);
    EXPECT_THROW(addClarificationItem(file, "x"), std::runtime_error);
    EXPECT_EQ(zephra::readFile(file), "- [ ] \xFF\n");
}

}  // namespace
