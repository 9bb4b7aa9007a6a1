// Media entries against a loopback peer: files fetched when missing or of another size (with a
// range request continuing the current file), no fetch when the size matches, and downloads that
// fail or are cut off half-way leaving the file as it was.
#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "sync_fixture.h"

using namespace zephra;
using zephra::test::LoopbackHttpServer;
using zephra::test::LoopbackRoute;
using zephra::test::namesIn;
using zephra::test::SyncFixture;
namespace json = boost::json;

namespace {

// The text depends on the position and repeats every 26 bytes, starting "ahovc". A continuation
// joined at the wrong place therefore shows up; offset 400, for example, is 10 letters into the
// pattern.
std::string payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// A media entry listing one file; the entity id defaults to the path.
json::object mediaEntry(const std::string& path, std::optional<std::int64_t> size,
                        const std::string& action = "create", std::string entityId = "") {
    json::object file{{"path", path}};
    // The key is missing, not null, when no size is given; the applier then has nothing to compare
    // an existing file with.
    if (size) file["size"] = *size;
    return SyncFixture::entry("media", entityId.empty() ? path : entityId, action, "t",
                              {{"files", json::array{file}}});
}

// Points the fixture's peer at a local HTTP server, so that applying a media entry makes real
// requests that can be inspected. The port is known by the time the constructor body runs, as the
// server member is built first.
struct MediaFixture : SyncFixture {
    LoopbackHttpServer server;
    MediaFixture() { peer.port = server.port(); }
    std::filesystem::path media(const std::string& rel) const { return dir.path() / "MEDIA" / rel; }
    void apply(const json::object& entry) { run(applier->_applyLedgerEntry(entry, peer)); }
};

}  // namespace

TEST(ApplyMedia, MissingFileIsDownloadedWithThePeersTokenAndRecorded) {
    MediaFixture f;
    const std::string body = payload(200000);
    f.server.serve("/api/sync/file", body);
    f.apply(mediaEntry("My Idea/original/clip one.mp4", static_cast<std::int64_t>(body.size())));
    EXPECT_EQ(readFile(f.media("My Idea/original/clip one.mp4")), body);
    const auto requests = f.server.requestsTo("/api/sync/file");
    ASSERT_EQ(requests.size(), 1u);
    // The path travels as one query value, so its slashes are escaped as well as its spaces.
    EXPECT_EQ(requests[0].target, "/api/sync/file?path=My%20Idea%2Foriginal%2Fclip%20one.mp4");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer peer-token");
    // With no file on disk there is nothing to continue, so the whole file is requested.
    EXPECT_EQ(requests[0].header("range"), "");
    EXPECT_EQ(f.ledger->getLatestLedgerEntry("media", "My Idea/original/clip one.mp4")
                  ->at("action")
                  .as_string(),
              "create");
    // The finished file must be alone in its folder, with no temporary download left beside it.
    EXPECT_EQ(namesIn(f.media("My Idea/original")), std::vector<std::string>{"clip one.mp4"});
}

TEST(ApplyMedia, FileWithTheListedSizeIsNotFetchedAndAnotherSizeContinuesWithARange) {
    MediaFixture f;
    const std::string body = payload(1000);
    f.server.serve("/api/sync/file", body);
    std::filesystem::create_directories(f.media("I"));
    writeFileAtomic(f.media("I/a.bin"), body);
    // The size on disk equals the listed 1000 bytes, which is enough to skip the request.
    f.apply(mediaEntry("I/a.bin", 1000));
    EXPECT_TRUE(f.server.requestsTo("/api/sync/file").empty());

    // The first 400 bytes are a true beginning of the file, so asking for "bytes=400-" and
    // appending the other 600 restores all 1000.
    writeFileAtomic(f.media("I/a.bin"), body.substr(0, 400));
    // A new entity id means that the ledger has no earlier entry to weigh against this one; the
    // file is still found through its path.
    f.apply(mediaEntry("I/a.bin", 1000, "update", "second"));
    const auto requests = f.server.requestsTo("/api/sync/file");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "bytes=400-");
    EXPECT_EQ(readFile(f.media("I/a.bin")), body);

    // Without a listed size an existing file is fetched again; a peer ignoring the range
    // replaces the content.
    LoopbackRoute whole;
    whole.body = "fresh";
    // The server now sends the whole body although a range was asked for. Appending it would leave
    // the old 1000 bytes in front of "fresh".
    whole.honourRange = false;
    f.server.set("/api/sync/file", whole);
    f.apply(mediaEntry("I/a.bin", std::nullopt, "update", "third"));
    EXPECT_EQ(readFile(f.media("I/a.bin")), "fresh");
}

// Covers a connection cut after half of the body and a 404, each with and without a file in place
// beforehand.
TEST(ApplyMedia, FailedOrCutOffDownloadsLeaveTheFileAsItWasAndTheEntryStillCounts) {
    struct Case {
        const char* name;
        LoopbackRoute route;
        std::optional<std::string> before;  // file content before, when present
    };
    const std::string body = payload(300000);
    LoopbackRoute cut;
    cut.body = body;
    cut.cutAfter = 150000;
    LoopbackRoute missing;
    missing.status = 404;
    missing.body = R"({"error":"File not found"})";
    const Case cases[] = {
        {"cut off, no file before", cut, std::nullopt},
        {"cut off, partial file before", cut, body.substr(0, 1000)},
        {"404", missing, std::nullopt},
        {"404, file before", missing, std::string("old")},
    };
    for (const Case& c : cases) {
        MediaFixture f;
        f.server.set("/api/sync/file", c.route);
        std::filesystem::create_directories(f.media("I"));
        if (c.before) writeFileAtomic(f.media("I/v.mp4"), *c.before);
        // The listed 300000 bytes differ from every file present before, so a download is
        // attempted in each case.
        f.apply(mediaEntry("I/v.mp4", static_cast<std::int64_t>(body.size())));
        if (c.before) {
            EXPECT_EQ(readFile(f.media("I/v.mp4")), *c.before) << c.name;
            // Neither the received part nor the body of the 404 answer may reach the file or stay
            // behind under another name.
            EXPECT_EQ(namesIn(f.media("I")), std::vector<std::string>{"v.mp4"}) << c.name;
        } else {
            EXPECT_TRUE(namesIn(f.media("I")).empty()) << c.name;
        }
        // The entry is recorded even though its file could not be fetched.
        EXPECT_TRUE(f.ledger->getLatestLedgerEntry("media", "I/v.mp4")) << c.name;
    }
}

// Calls the download directly with a port where no server is expected to listen; the result must
// be false, with nothing created at the target path.
TEST(ApplyMedia, UnreachablePeerReportsFailureWithoutThrowing) {
    MediaFixture f;
    f.peer.port = 1;
    EXPECT_FALSE(f.run(
        f.applier->_downloadFile("127.0.0.1", 1, "/api/sync/file?path=x", f.dir.path() / "x", "")));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "x"));
}

// A deletion takes its file from the "path" in the metadata if there is one, and otherwise from
// the entity id; the id "ignored" proves that the former goes first.
TEST(ApplyMedia, DeletionsAndMistypedFileLists) {
    MediaFixture f;
    std::filesystem::create_directories(f.media("I"));
    writeFileAtomic(f.media("I/a.bin"), "a");
    writeFileAtomic(f.media("I/b.bin"), "b");
    f.apply(SyncFixture::entry("media", "I/a.bin", "delete", "t"));
    f.apply(SyncFixture::entry("media", "ignored", "delete", "t", {{"path", "I/b.bin"}}));
    EXPECT_TRUE(namesIn(f.media("I")).empty());

    // One wrong type at each level: the list itself, an item of the list, and the size within an
    // item.
    const json::value badLists[] = {json::value("x"), json::array{1},
                                    json::array{json::object{{"path", "I/c"}, {"size", "big"}}}};
    for (const auto& files : badLists) {
        EXPECT_ANY_THROW(
            f.apply(SyncFixture::entry("media", "I/c", "create", "t", {{"files", files}})))
            << json::serialize(files);
    }
    // Holds for the whole test: deletions need no request, and a mistyped list is rejected before
    // anything is fetched.
    EXPECT_TRUE(f.server.requests().empty());
}
