// Clarification operations over HTTP: add items, record elaborated text, turn a fragment into a
// draft.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// One server is used throughout, and the steps build on each other: the items added first are
// later saved as clarified text or turned into a draft, so their order matters.
TEST(IdeaClarification, AddSaveAndToDraft) {
    ServerProcess server;
    const fs::path app = server.appDir();
    // Text of nothing but spaces counts as missing, and the refusal must come before the file is
    // created.
    auto missing = server.post("/api/clarification/add", R"({"text": "  "})");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, R"({"error":"Missing text"})");
    EXPECT_FALSE(fs::exists(app / "NEEDCLARIFICATION.md"));

    // "buy milk" is also the beginning of "buy milk later", which lets the save below show that
    // whole items are compared and not prefixes. The spaces around the text must be gone in the
    // file.
    for (const char* text : {"buy milk", "buy milk later", "call mum"}) {
        auto a =
            server.post("/api/clarification/add", std::string(R"({"text": "  )") + text + R"( "})");
        EXPECT_EQ(a.body, R"({"status":"added"})");
    }
    EXPECT_EQ(zephra::readFile(app / "NEEDCLARIFICATION.md"),
              "# NEED CLARIFICATION\n**Status:** Awaiting Input\n\n"
              "The following fragments need elaboration:\n\n"
              "- [ ] buy milk\n- [ ] buy milk later\n- [ ] call mum\n");
    EXPECT_EQ(server.get("/api/clarification").body, R"(["buy milk","buy milk later","call mum"])");

    auto noText = server.post("/api/clarification/save", R"({"original": "buy milk"})");
    EXPECT_EQ(noText.status, 400u);
    EXPECT_EQ(noText.body, R"({"error":"Missing clarified text"})");

    // Both values are sent with spaces around them. The original still has to find its item, and
    // the clarified text becomes a heading without them.
    auto saved = server.post("/api/clarification/save",
                             R"({"original": " buy milk ", "clarified": " Oat milk, 2 l "})");
    EXPECT_EQ(saved.body, R"({"status":"clarified"})");
    EXPECT_EQ(server.get("/api/clarification").body, R"(["buy milk later","call mum"])");
    EXPECT_EQ(server.get("/api/clarified").json().at("content"),
              "\n## Oat milk, 2 l\n(Processed via Orrery)\n\n");

    // The title is checked before anything is changed: the fragment must still be listed after the
    // refusal, or it would be lost without a draft to hold it.
    auto noTitle = server.post("/api/clarification/to-draft", R"({"original": "call mum"})");
    EXPECT_EQ(noTitle.status, 400u);
    EXPECT_EQ(noTitle.body, R"({"error":"Missing title"})");
    EXPECT_EQ(server.get("/api/clarification").body, R"(["buy milk later","call mum"])");

    auto drafted = server.post(
        "/api/clarification/to-draft",
        R"({"original": "call mum", "title": "Call Mum", "tags": "family", "pitch": " Ring on Sunday. "})");
    // The file name comes from the title, in capitals and with the space turned into an
    // underscore: "Call Mum" gives CALL_MUM.md.
    EXPECT_EQ(drafted.body, R"({"status":"created","filename":"CALL_MUM.md"})");
    const std::string text = zephra::readFile(app / "DRAFTS/CALL_MUM.md");
    EXPECT_NE(text.find("## The Pitch\nRing on Sunday.\n"), std::string::npos) << text;
    const std::string tail = "- [ ] Refine this document\n\n## Original Fragment\n> call mum\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(server.get("/api/clarification").body, R"(["buy milk later"])");

    auto stats = server.get("/api/stats").json();
    // Three items were added, one was clarified and one became a draft, which leaves one.
    EXPECT_EQ(stats.at("needs_clarification_count"), 1);
    EXPECT_EQ(stats.at("clarified_count"), 1);
    EXPECT_EQ(stats.at("total_drafts"), 1);
}

TEST(IdeaClarification, DoneItemsAreNeverRemoved) {
    ServerProcess server;
    // Both lines carry the same text and the done one stands first, so a removal that went by text
    // alone would take the wrong line or both.
    std::ofstream(server.appDir() / "NEEDCLARIFICATION.md") << "- [x] buy milk\n- [ ] buy milk\n";
    server.post("/api/clarification/save", R"({"original": "buy milk", "clarified": "ok"})");
    EXPECT_EQ(zephra::readFile(server.appDir() / "NEEDCLARIFICATION.md"), "- [x] buy milk\n");
}

}  // namespace
