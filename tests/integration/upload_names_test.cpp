// Upload file names a client can use against the server: NUL bytes and names at or past the
// file system's 255-byte limit. Each must be answered 400 or stored, never hang or answer 500,
// and an error must not show where the server keeps its files.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "support/multipart_body.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

const std::string kBoundary = "----zephraNamesBoundary";

HttpAnswer upload(const ServerProcess& server, const std::string& idea,
                  const std::string& filename) {
    return server.request(
        {"POST",
         "/api/media/upload",
         multipartBody(kBoundary, {formField("idea", idea), formFile("file", filename, "data")}),
         {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}}});
}

std::string repeat(const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    return out;
}

}  // namespace

TEST(UploadNames, NulBytesAreRefusedAndTheServerKeepsAnswering) {
    ServerProcess server;
    const std::string names[] = {
        std::string("\0.mp4", 5),
        std::string("clip\0.mp4", 9),
        std::string("clip.mp4\0.txt", 13),
        std::string("\0", 1),
    };
    for (const auto& name : names) {
        auto a = upload(server, "Idea", name);
        EXPECT_EQ(a.status, 400u) << a.body;
        EXPECT_EQ(a.body, R"({"error":"Invalid filename"})");
        EXPECT_EQ(server.get("/api/ping", false).status, 200u);
    }
    EXPECT_TRUE(filesIn(server.appDir() / "MEDIA").empty());
}

TEST(UploadNames, NamesUpToTheLimitAreStoredAndNumberedWithinIt) {
    ServerProcess server;
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"255 ASCII bytes", repeat("x", 251) + ".mp4"},
        {"255 bytes of two-byte letters", repeat("\xC3\xA9", 125) + "x.mp4"},
        {"255 bytes of four-byte letters", repeat("\xF0\x9F\x92\xA1", 62) + "xyz.mp3"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.name.size(), 255u) << c.what;
        auto first = upload(server, "Long", c.name);
        ASSERT_EQ(first.status, 200u) << c.what << ": " << first.body;
        EXPECT_EQ(first.json().at("file").at("filename").as_string(), c.name) << c.what;
        // The same name again needs a number: the name is cut to make room, keeping the
        // extension, whole characters and uniqueness.
        std::vector<std::string> seen{c.name};
        for (int i = 0; i < 3; ++i) {
            auto again = upload(server, "Long", c.name);
            ASSERT_EQ(again.status, 200u) << c.what << ": " << again.body;
            const std::string stored(again.json().at("file").at("filename").as_string());
            EXPECT_LE(stored.size(), 255u) << c.what;
            EXPECT_TRUE(zephra::isValidUtf8(stored)) << c.what;
            EXPECT_EQ(fs::path(stored).extension(), fs::path(c.name).extension()) << c.what;
            EXPECT_EQ(std::count(seen.begin(), seen.end(), stored), 0) << c.what;
            EXPECT_TRUE(
                fs::is_regular_file(server.appDir() / "MEDIA" / "Long" / "original" / stored));
            seen.push_back(stored);
        }
    }
}

TEST(UploadNames, NamesPastTheLimitAre400WithoutAServerPath) {
    ServerProcess server;
    const std::string tooLong[] = {
        repeat("x", 252) + ".mp4",               // 256 bytes
        repeat("\xC3\xA9", 200) + ".mp4",        // 404 bytes, 202 characters
        "folder/" + repeat("y", 300) + ".webm",  // the stored part is what counts
    };
    for (const auto& name : tooLong) {
        auto a = upload(server, "Idea", name);
        EXPECT_EQ(a.status, 400u) << a.body;
        EXPECT_EQ(a.json().at("error"), "Invalid filename");
        EXPECT_EQ(a.body.find(server.appDir().string()), std::string::npos) << a.body;
    }
    // An idea name that cannot name a folder is refused the same way.
    auto idea = upload(server, repeat("i", 256), "clip.mp4");
    EXPECT_EQ(idea.status, 400u) << idea.body;
    EXPECT_EQ(idea.body.find(server.appDir().string()), std::string::npos) << idea.body;
    EXPECT_TRUE(filesIn(server.appDir() / "MEDIA").empty());
}
