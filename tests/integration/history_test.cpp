// The version history over real HTTP: the server's own edits, an edit made in the folder by
// another program, and a restore, each a version with its origin; reading and restoring versions.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/fs.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The answer is returned unchecked, so the same helper serves requests that should succeed and
// those that should be refused.
HttpAnswer post(const ServerProcess& s, const std::string& target, const json::object& body) {
    return s.request(
        {"POST", target, json::serialize(body), {{"Content-Type", "application/json"}}});
}

// Returns the versions newest first, as the server lists them. A function with a return value
// cannot use ASSERT, so a failed request is recorded and gives an empty array, and callers must
// check the size before they index.
json::array versions(const ServerProcess& s, const std::string& filename) {
    auto a = s.get("/api/history?filename=" + filename);
    EXPECT_EQ(a.status, 200u) << a.body;
    return a.status == 200 ? a.json().at("versions").as_array() : json::array{};
}

std::string origin(const json::value& v) {
    return std::string(v.at("origin").as_string());
}

}  // namespace

TEST(History, EveryChangeByAnyPathIsAVersionAndARestoreBringsATextBack) {
    ServerProcess server;
    auto created = post(server, "/api/drafts/new", {{"title", "History lesson"}});
    ASSERT_EQ(created.status, 200u) << created.body;
    // The server derives the file name from the title, so the test takes it from the answer and
    // does not assume it.
    const std::string name(created.json().at("filename").as_string());
    ASSERT_EQ(post(server, "/api/drafts/save",
                   {{"filename", name}, {"content", "# History lesson\n\nfirst words\n"}})
                  .status,
              200u);
    // Another program edits the file.
    zephra::writeFileAtomic(server.appDir() / "DRAFTS" / name,
                            "# History lesson\n\nedited in vim\n");
    // No request tells the server about the outside edit. It has to notice it during this pause or
    // when the list is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto list = versions(server, name);
    // Newest first: [0] is the outside edit, [1] the save, [2] the creation. The indexing below
    // relies on this count.
    ASSERT_EQ(list.size(), 3u) << json::serialize(list);
    EXPECT_EQ(origin(list[0]), "folder");
    EXPECT_EQ(origin(list[1]), "app");
    EXPECT_EQ(list[1].at("detail"), "update");
    EXPECT_EQ(origin(list[2]), "app");
    EXPECT_EQ(list[2].at("detail"), "create");

    // The saved text is one version behind the file, which now reads "edited in vim", so restoring
    // it makes a visible change.
    const auto firstWords = list[1].at("id").as_int64();
    auto one = server.get("/api/history/" + std::to_string(firstWords));
    ASSERT_EQ(one.status, 200u);
    EXPECT_EQ(one.json().at("content"), "# History lesson\n\nfirst words\n");
    EXPECT_EQ(one.json().at("filename"), name.c_str());

    auto restored = post(server, "/api/history/restore", {{"id", firstWords}});
    ASSERT_EQ(restored.status, 200u) << restored.body;
    EXPECT_EQ(restored.json().at("status"), "restored");
    EXPECT_EQ(zephra::readFile(server.appDir() / "DRAFTS" / name),
              "# History lesson\n\nfirst words\n");
    list = versions(server, name);
    // A restore adds a version and removes none, so three become four and the earlier entries move
    // down by one.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(origin(list[0]), "restore");
    // The answer carries the id of the version the restore created, not the id that was asked for.
    EXPECT_EQ(list[0].at("id"), restored.json().at("version"));
    EXPECT_NE(std::string(list[0].at("detail").as_string()).find("restore of "), std::string::npos);

    // A draft thrown away comes back from its history.
    ASSERT_EQ(post(server, "/api/drafts/delete", {{"filename", name}}).status, 200u);
    // The file must really be gone, or the read after the restore would prove nothing.
    ASSERT_FALSE(fs::exists(server.appDir() / "DRAFTS" / name));
    // The list was taken after the first restore: [0] restore, [1] outside edit, [2] save, [3]
    // creation. Index 2 is therefore the "first words" text again, and its id still works after
    // the draft was deleted.
    ASSERT_EQ(post(server, "/api/history/restore", {{"id", list[2].at("id")}}).status, 200u);
    EXPECT_EQ(zephra::readFile(server.appDir() / "DRAFTS" / name),
              "# History lesson\n\nfirst words\n");
}

TEST(History, RefusalsNameWhatIsWrong) {
    ServerProcess server;
    // The 400s are a missing name, a name that climbs out of the folder, an unknown kind and an id
    // that is no number. 999999 is a well-formed id that no version has, hence 404.
    const std::vector<std::tuple<std::string, std::string, unsigned>> cases = {
        {"GET", "/api/history", 400},
        {"GET", "/api/history?filename=..%2Fx.md", 400},
        {"GET", "/api/history?filename=a.md&kind=trash", 400},
        {"GET", "/api/history/abc", 400},
        {"GET", "/api/history/999999", 404},
    };
    for (const auto& [method, target, status] : cases)
        EXPECT_EQ(server.request({method, target, "", {}}).status, status) << target;
    // The id has to be a JSON number: "7" as text is refused for its type, before it matters
    // whether a version 7 exists.
    EXPECT_EQ(post(server, "/api/history/restore", {{"id", "7"}}).status, 400u);
    EXPECT_EQ(post(server, "/api/history/restore", {{"id", 999999}}).status, 404u);
    EXPECT_EQ(server.get("/api/history?filename=a.md", false).status, 401u);
    // A name without any history is no error. The helper expects a 200 here and the list is empty.
    EXPECT_TRUE(versions(server, "never.md").empty());
}

TEST(History, TurnedOffItAnswers503AndKeepsNothing) {
    ServerProcess::Options o;
    o.configJson = R"({"history": {"enabled": false}})";
    ServerProcess server(o);
    // The start-up output says that the feature is off, so the 503 below does not come as a
    // surprise to whoever runs the server.
    EXPECT_NE(server.console().find("History off"), std::string::npos);
    auto a = server.get("/api/history?filename=a.md");
    EXPECT_EQ(a.status, 503u);
    EXPECT_EQ(a.body, R"({"error":"History not available"})");
    // Neither the start nor the refused request may create the database file.
    EXPECT_FALSE(fs::exists(server.appDir() / "history.db"));
}
