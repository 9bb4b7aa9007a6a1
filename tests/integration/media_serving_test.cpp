// Listing, serving (whole, byte ranges, HEAD) and deleting media files over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_util.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Writes straight to disk, so the serving tests don't depend on the upload route. The temporary
// stream closes at the end of its statement, which flushes the bytes before the next request is
// made.
void put(const ServerProcess& server, const std::string& relative, const std::string& bytes) {
    const fs::path p = server.appDir() / "MEDIA" / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Repeatable pseudo-random bytes: the same n gives the same string on each run, and a shifted or
// repeated block would not match by chance as it could in uniform data.
std::string bigBytes(size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (auto& c : s) {
        // The unsigned arithmetic wraps at 2^32. The top byte is used because the low bits of such
        // a generator repeat after short periods. The first step gives x = 0xD3DC167E, so the
        // first byte is 0xD3.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace

TEST(MediaServing, ListsAnIdeasFilesWithTheirFolders) {
    ServerProcess server;
    put(server, "IDEA/original/clip.mp4", "0123456789");
    put(server, "IDEA/original/my clip.mp4", "x");
    put(server, "IDEA/thumbnails/clip.jpg", "jpg");
    put(server, "IDEA/audio/a.mp3", "");
    put(server, "IDEA/top.bin", "t");
    put(server, "Nested/Idea/original/n.webm", "n");
    // An empty folder must add no entry to the answer.
    fs::create_directories(server.appDir() / "MEDIA" / "IDEA" / "empty");

    auto a = server.get("/api/media/IDEA");
    ASSERT_EQ(a.status, 200u);
    // The entries follow the order of their paths relative to the idea, which puts top.bin after
    // thumbnails/clip.jpg although its subdir is "". An empty file is listed with size 0.
    EXPECT_EQ(a.body,
              R"({"idea":"IDEA","files":[)"
              R"({"name":"a.mp3","subdir":"audio","size":0,"type":"audio/mpeg"},)"
              R"({"name":"clip.mp4","subdir":"original","size":10,"type":"video/mp4"},)"
              R"({"name":"my clip.mp4","subdir":"original","size":1,"type":"video/mp4"},)"
              R"({"name":"clip.jpg","subdir":"thumbnails","size":3,"type":"image/jpeg"},)"
              R"({"name":"top.bin","subdir":"","size":1,"type":"application/octet-stream"}]})");

    // The idea stands in the answer as it stood in the path; "/" may be encoded or not.
    auto nested = server.get("/api/media/Nested%2FIdea");
    // The encoded slash still leads to the nested folder, and subdir is relative to the idea, so
    // it reads "original" and not "Idea/original".
    EXPECT_EQ(
        nested.body,
        R"({"idea":"Nested%2FIdea","files":[{"name":"n.webm","subdir":"original","size":1,"type":"video/webm"}]})");
    EXPECT_EQ(server.get("/api/media/Nested/Idea").json().at("files").as_array().size(), 1u);
    // An idea without a folder gives an empty list instead of an error.
    EXPECT_EQ(server.get("/api/media/No%20Such%20Idea").body,
              R"({"idea":"No%20Such%20Idea","files":[]})");

    // Plain and encoded forms are both tried, since a check made before decoding would miss
    // "%2e%2e". "%2Fetc" decodes to an absolute path. "." does not leave MEDIA but names the media
    // folder itself, which is not an idea.
    for (const char* escape : {"/api/media/..", "/api/media/%2e%2e", "/api/media/IDEA%2F..%2F..",
                               "/api/media/../DRAFTS", "/api/media/%2Fetc", "/api/media/."}) {
        auto r = server.get(escape);
        EXPECT_EQ(r.status, 403u) << escape;
        EXPECT_EQ(r.body, R"({"error":"Forbidden"})") << escape;
    }
    EXPECT_EQ(server.get("/api/media/IDEA", false).status, 401u);
}

TEST(MediaServing, ServesWholeFilesAndByteRanges) {
    ServerProcess server;
    put(server, "IDEA/original/clip.mp4", "0123456789");
    put(server, "IDEA/original/empty.mp4", "");
    struct Case {
        std::string range;
        unsigned status;
        std::string body;
        std::string contentRange;  // "" when absent
    };
    // Both ends of a range are inclusive, and an end past the file is cut to the last byte: 5-99
    // of 10 bytes gives 5-9. Of several ranges the first is served, and "bytes=" is found even
    // behind another unit. A range with no start number gets the whole file with 200. A start at
    // or past the end, an end before the start, or a number too big to hold gives 416.
    const Case cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=0-1", 206, "01", "bytes 0-1/10"},
        {"bytes=5-", 206, "56789", "bytes 5-9/10"},
        {"bytes=5-99", 206, "56789", "bytes 5-9/10"},
        {"bytes=9-9", 206, "9", "bytes 9-9/10"},
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=2-3,5-6", 206, "23", "bytes 2-3/10"},
        {"items=1-2; bytes=7-8", 206, "78", "bytes 7-8/10"},
        {"bytes=-500", 200, "0123456789", ""},
        {"bytes=abc", 200, "0123456789", ""},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=6-3", 416, "", "bytes */10"},
        {"bytes=99999999999999999999999-", 416, "", "bytes */10"},
    };
    for (const auto& c : cases) {
        HttpCall call{"GET", "/media/IDEA/original/clip.mp4", "", {}};
        // The empty string stands for a request with no Range header at all, not for an empty
        // header.
        if (!c.range.empty()) call.headers.emplace_back("Range", c.range);
        auto a = server.request(call);
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.body, c.body) << c.range;
        EXPECT_EQ(a.header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(a.header("Accept-Ranges"), "bytes") << c.range;
        // A 416 has no part of the file to describe, so its type and length are not checked.
        if (c.status != 416) {
            EXPECT_EQ(a.header("Content-Type"), "video/mp4");
            // The length is that of the part sent: 2 for bytes 0-1, not the file's 10.
            EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size())) << c.range;
        }
    }
    auto empty =
        server.request({"GET", "/media/IDEA/original/empty.mp4", "", {{"Range", "bytes=0-"}}});
    // An empty file has no byte 0, so even "bytes=0-" can't be met. Without a Range the same file
    // is an ordinary 200.
    EXPECT_EQ(empty.status, 416u);
    EXPECT_EQ(empty.header("Content-Range"), "bytes */0");
    EXPECT_EQ(server.get("/media/IDEA/original/empty.mp4").status, 200u);

    auto head =
        server.request({"HEAD", "/media/IDEA/original/clip.mp4", "", {{"Range", "bytes=0-1"}}});
    // HEAD answers with the status and length that GET would give for the same range, but without
    // the bytes.
    EXPECT_EQ(head.status, 206u);
    EXPECT_EQ(head.header("Content-Length"), "2");
    EXPECT_EQ(head.body, "");
}

TEST(MediaServing, LargeFilesComeBackByteForByteUncompressed) {
    ServerProcess server;
    // 3145745 bytes: the odd 17 keep the size from being a multiple of a round buffer size, so the
    // last, partly filled block is tested too.
    const std::string big = bigBytes(3 * 1024 * 1024 + 17);
    put(server, "IDEA/original/big.bin", big);
    put(server, "IDEA/notes/text.txt", std::string(5000, 'a'));
    auto whole = server.get("/media/IDEA/original/big.bin");
    // Comparing to a bool keeps a failure from printing megabytes of binary data.
    EXPECT_EQ(whole.body == big, true);
    // Both ends lie one past a MiB boundary, so the part starts and stops off round offsets. It
    // holds 2097153 - 1048577 + 1 = 1048577 bytes.
    auto middle = server.request(
        {"GET", "/media/IDEA/original/big.bin", "", {{"Range", "bytes=1048577-2097153"}}});
    ASSERT_EQ(middle.status, 206u);
    EXPECT_EQ(middle.body == big.substr(1048577, 1048577), true);
    // 5000 equal letters would shrink well and the client accepts gzip, so a missing
    // Content-Encoding shows that media files are left uncompressed even then.
    auto text =
        server.request({"GET", "/media/IDEA/notes/text.txt", "", {{"Accept-Encoding", "gzip"}}});
    EXPECT_FALSE(text.hasHeader("Content-Encoding"));
    EXPECT_EQ(text.body.size(), 5000u);
    EXPECT_EQ(text.header("Content-Type"), "text/plain");
}

TEST(MediaServing, PathsAreDecodedAndConfined) {
    ServerProcess server;
    put(server, "IDEA/original/my clip.mp4", "spaced");
    // The link itself lies inside MEDIA and only its target is outside. A check of the path's text
    // alone would let it through, so the 403 below needs the link to be resolved.
    fs::create_symlink(server.appDir() / "zephrahold_config.json",
                       server.appDir() / "MEDIA" / "IDEA" / "link.json");
    auto spaced = server.get("/media/IDEA/original/my%20clip.mp4");
    EXPECT_EQ(spaced.status, 200u);
    EXPECT_EQ(spaced.body, "spaced");
    // A token in the query works too, as a video element needs.
    EXPECT_EQ(server.get("/media/IDEA/original/my%20clip.mp4?token=" + server.token(), false).body,
              "spaced");
    // The same target with neither header nor query token is refused, which shows that the query
    // token opened it above.
    EXPECT_EQ(server.get("/media/IDEA/original/my%20clip.mp4", false).status, 401u);

    struct Case {
        const char* target;
        unsigned status;
        const char* body;
    };
    // A missing file and a folder both answer 404, while a path that leads out of MEDIA answers
    // 403, whether its dots and slashes are encoded or plain.
    const Case cases[] = {
        {"/media/IDEA/original/none.mp4", 404, R"({"error":"File not found"})"},
        {"/media/IDEA/original", 404, R"({"error":"File not found"})"},
        {"/media/..%2Fzephrahold_config.json", 403, R"({"error":"Forbidden"})"},
        {"/media/%2e%2e/zephrahold_config.json", 403, R"({"error":"Forbidden"})"},
        {"/media/IDEA/../../zephrahold_config.json", 403, R"({"error":"Forbidden"})"},
        {"/media/IDEA/link.json", 403, R"({"error":"Forbidden"})"},
        {"/media/%2Fetc%2Fpasswd", 403, R"({"error":"Forbidden"})"},
    };
    for (const auto& c : cases) {
        auto a = server.get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
}

TEST(MediaServing, DeletesFilesOnlyInsideTheMediaFolder) {
    ServerProcess server;
    put(server, "IDEA/original/clip.mp4", "c");
    put(server, "IDEA/original/keep.mp4", "k");
    struct Case {
        const char* body;
        unsigned status;
        const char* answer;
    };
    // The rows run in order against one server: the first deletes the clip, so the same body then
    // gets 404. A folder is treated as not found and is not removed. "../.." with a file that
    // doesn't exist still gets 403, so confinement is decided before existence and the answer
    // tells nothing about files outside.
    const Case cases[] = {
        {R"({"idea":"IDEA","file":"original/clip.mp4"})", 200, R"({"status":"deleted"})"},
        {R"({"idea":"IDEA","file":"original/clip.mp4"})", 404, R"({"error":"File not found"})"},
        {R"({"idea":"IDEA","file":"original"})", 404, R"({"error":"File not found"})"},
        {R"({"idea":"IDEA"})", 404, R"({"error":"File not found"})"},
        {R"({})", 404, R"({"error":"File not found"})"},
        {R"({"idea":"..","file":"zephrahold_config.json"})", 403, R"({"error":"Forbidden"})"},
        {R"({"idea":"IDEA","file":"../../zephrahold_config.json"})", 403,
         R"({"error":"Forbidden"})"},
        {R"({"idea":"../..","file":"no-such-file"})", 403, R"({"error":"Forbidden"})"},
        {R"({"idea":"/tmp","file":"x"})", 403, R"({"error":"Forbidden"})"},
        {R"({"idea":"IDEA","file":7})", 400, R"({"error":"'file' must be text"})"},
    };
    for (const auto& c : cases) {
        auto a = server.post("/api/media/delete", c.body);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body, c.answer) << c.body;
    }
    // The answers alone don't prove what happened on disk. The neighbouring file, the folder and
    // the configuration named by several rows must all still be there.
    EXPECT_FALSE(fs::exists(server.appDir() / "MEDIA" / "IDEA" / "original" / "clip.mp4"));
    EXPECT_TRUE(fs::exists(server.appDir() / "MEDIA" / "IDEA" / "original" / "keep.mp4"));
    EXPECT_TRUE(fs::is_directory(server.appDir() / "MEDIA" / "IDEA" / "original"));
    EXPECT_TRUE(fs::exists(server.appDir() / "zephrahold_config.json"));
}

TEST(MediaServing, ActiveTypesAreSandboxedDownloadsAndNothingIsSniffed) {
    ServerProcess server;
    struct Case {
        const char* name;
        const char* type;
        // True for types in which a browser could run script. They must come with a sandbox policy
        // and as a download.
        bool active;
    };
    // The extension is matched without regard to case, as page.HTM shows. XML is served as plain
    // bytes, so it needs no sandbox.
    const Case cases[] = {
        {"page.html", "text/html", true},
        {"page.HTM", "text/html", true},
        {"pic.svg", "image/svg+xml", true},
        {"code.js", "text/javascript", true},
        {"code.mjs", "text/javascript", true},
        {"pic.png", "image/png", false},
        {"pic.jpg", "image/jpeg", false},
        {"clip.mp4", "video/mp4", false},
        {"song.mp3", "audio/mpeg", false},
        {"notes.txt", "text/plain", false},
        {"data.xml", "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        // Each file gets the same script-bearing content, so the type can only come from the name.
        // A PNG name over SVG text stays image/png, and nosniff keeps the browser from deciding
        // otherwise.
        put(server, std::string("IDEA/original/") + c.name, "<svg><script>1</script></svg>");
        // The headers must be on the partial answer as well as on the whole one, or a Range header
        // would get around them.
        for (const char* range : {"", "bytes=0-3"}) {
            HttpCall call{"GET", std::string("/media/IDEA/original/") + c.name, "", {}};
            if (*range) call.headers.emplace_back("Range", range);
            const HttpAnswer a = server.request(call);
            EXPECT_EQ(a.status, *range ? 206u : 200u) << c.name;
            EXPECT_EQ(a.header("Content-Type"), c.type) << c.name;
            EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.name;
            // An empty expected value means that the header is absent.
            EXPECT_EQ(a.header("Content-Security-Policy"), c.active ? "sandbox" : "") << c.name;
            EXPECT_EQ(a.header("Content-Disposition"), c.active ? "attachment" : "") << c.name;
        }
    }
    // The peers' file route serves the same way.
    const HttpAnswer peer = server.get("/api/sync/file?path=MEDIA/IDEA/original/pic.svg");
    // This route takes the path from the app folder, so it includes MEDIA/. The file is the
    // pic.svg that the loop left on disk.
    EXPECT_EQ(peer.status, 200u);
    EXPECT_EQ(peer.header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(peer.header("X-Content-Type-Options"), "nosniff");
}
