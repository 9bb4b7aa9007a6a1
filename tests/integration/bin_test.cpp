// The trash and the archive over real HTTP: listing what was moved there, putting a draft back
// (a numbered name when its own is taken), deleting for ever, and emptying old trash.
#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/time_format.h"
#include "server/bin_routes.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Returns the whole answer, whatever its status, so the same helper serves the calls that must
// succeed and those that must be refused.
HttpAnswer post(const ServerProcess& s, const std::string& target, const json::object& body) {
    return s.request(
        {"POST", target, json::serialize(body), {{"Content-Type", "application/json"}}});
}

// Returns void because ASSERT_EQ can only be used in a function that returns nothing.
void save(const ServerProcess& s, const std::string& name, const std::string& text) {
    ASSERT_EQ(post(s, "/api/drafts/save", {{"filename", name}, {"content", text}}).status, 200u);
}

}  // namespace

TEST(Bin, TrashedAndArchivedDraftsAreListedAndComeBack) {
    ServerProcess server;
    save(server, "idea.md", "# First idea\n\n**Status:** Draft\n");
    save(server, "kept.md", "# Kept\n");
    // This frees the name idea.md in DRAFTS, which lets a second draft be saved under it further
    // down.
    ASSERT_EQ(post(server, "/api/drafts/delete", {{"filename", "idea.md"}}).status, 200u);
    ASSERT_EQ(post(server, "/api/drafts/archive", {{"filename", "kept.md"}}).status, 200u);

    auto trash = server.get("/api/bin?folder=trash");
    ASSERT_EQ(trash.status, 200u);
    const auto trashed = trash.json();
    // A reference into trashed, so the parsed answer has to stay in a named variable while items
    // is used.
    const auto& items = trashed.at("items").as_array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("filename"), "idea.md");
    EXPECT_EQ(items[0].at("title"), "First idea");
    // Checks only that the time parses as ISO UTC, not which moment it names.
    EXPECT_TRUE(zephra::parseIsoUtc(std::string(items[0].at("moved").as_string())));
    const auto archive = server.get("/api/bin?folder=archive").json();
    EXPECT_EQ(archive.at("items").as_array().size(), 1u);

    // A new draft took the name meanwhile: the restored one is numbered, nothing is replaced.
    save(server, "idea.md", "# A newer idea\n");
    auto back = post(server, "/api/bin/restore", {{"folder", "trash"}, {"filename", "idea.md"}});
    ASSERT_EQ(back.status, 200u) << back.body;
    EXPECT_EQ(back.json().at("filename"), "idea_1.md");
    EXPECT_EQ(zephra::readFile(server.appDir() / "DRAFTS" / "idea_1.md"),
              "# First idea\n\n**Status:** Draft\n");
    EXPECT_EQ(zephra::readFile(server.appDir() / "DRAFTS" / "idea.md"), "# A newer idea\n");
    // A restore moves the file rather than copying it, so the trash that held one item now lists
    // none.
    const auto emptied = server.get("/api/bin?folder=trash").json();
    EXPECT_TRUE(emptied.at("items").as_array().empty());

    auto gone = post(server, "/api/bin/delete", {{"folder", "archive"}, {"filename", "kept.md"}});
    ASSERT_EQ(gone.status, 200u);
    EXPECT_FALSE(fs::exists(server.appDir() / "_ARCHIVE" / "kept.md"));

    // Each body is paired with the status it must get: 400 for a folder that is not a bin, an
    // absent filename or a path in place of a name, and 404 for a well-formed name the trash does
    // not hold. DRAFTS/idea.md really exists here, so the check at the end shows that neither
    // request naming it removed it.
    const std::vector<std::pair<json::object, unsigned>> refused = {
        {{{"folder", "drafts"}, {"filename", "idea.md"}}, 400},
        {{{"folder", "trash"}}, 400},
        {{{"folder", "trash"}, {"filename", "../DRAFTS/idea.md"}}, 400},
        {{{"folder", "trash"}, {"filename", "missing.md"}}, 404},
    };
    for (const auto& [body, status] : refused)
        EXPECT_EQ(post(server, "/api/bin/delete", body).status, status) << json::serialize(body);
    EXPECT_EQ(server.get("/api/bin?folder=elsewhere").status, 400u);
    EXPECT_TRUE(fs::exists(server.appDir() / "DRAFTS" / "idea.md"));
}

// Calls the function directly, without a server, and passes the current time in, so weeks of
// ageing are simulated at once. The calls that must remove nothing come first, since the last one
// deletes a.md.
TEST(Bin, OldTrashIsEmptiedOnlyWhenAskedAndOnlyPastItsAge) {
    TempDir dir;
    zephra::writeFileAtomic(dir.path() / "a.md", "# A\n");
    zephra::writeFileAtomic(dir.path() / "notes.txt", "not a draft");
    const auto now = std::chrono::system_clock::now();
    // An age limit of 0 days turns emptying off: even 400 days on, nothing goes.
    EXPECT_EQ(zephra::bin_routes::emptyOldTrash(dir.path(), 0, now + std::chrono::hours(24 * 400)),
              0u);
    EXPECT_EQ(zephra::bin_routes::emptyOldTrash(dir.path(), 30, now + std::chrono::hours(24 * 29)),
              0u);
    // Day 29 was within the 30-day limit and day 31 is past it. The count is 1 with two files
    // equally old, because notes.txt is not a draft and stays.
    EXPECT_EQ(zephra::bin_routes::emptyOldTrash(dir.path(), 30, now + std::chrono::hours(24 * 31)),
              1u);
    EXPECT_FALSE(fs::exists(dir.path() / "a.md"));
    EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
}
