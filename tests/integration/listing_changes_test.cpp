// The listings of a real server while another process changes the data folder between requests,
// and their conditional (ETag / If-None-Match) and compressed forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json_util.h"
#include "http/compression.h"
#include "ideas/draft_listing.h"
#include "support/server_process.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Runs a shell script in the application directory, in a process of its own.
void shell(const fs::path& dir, const std::string& script) {
    // The single quotes let the directory hold spaces, though a quote inside the path would end
    // the word early. Joining with && means a failed cd stops the script from changing files in
    // some other directory.
    const std::string command = "cd '" + dir.string() + "' && " + script;
    // The script's text is printed on failure, but this ASSERT returns only from the helper. The
    // caller has to look at HasFatalFailure() itself before going on.
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

// An empty ifNoneMatch sends no header at all, which makes the request an ordinary GET; that is
// how the compressed form is fetched without a condition.
HttpAnswer conditionalGet(const ServerProcess& server, const std::string& target,
                          const std::string& ifNoneMatch, bool gzip = false) {
    HttpCall call{"GET", target, "", {}};
    if (!ifNoneMatch.empty()) call.headers.emplace_back("If-None-Match", ifNoneMatch);
    if (gzip) call.headers.emplace_back("Accept-Encoding", "gzip");
    return server.request(call);
}

TEST(ListingChanges, AnotherProcessChangingFilesBetweenRequestsShowsAtOnce) {
    ServerProcess server;
    const fs::path app = server.appDir();
    struct Step {
        const char* what;
        const char* script;
    };
    // The steps run in this order on one folder and each starts from what the earlier ones left:
    // the rename over ALPHA.md needs the DELTA.md made just before it. The same-size edit replaces
    // 20 bytes with 20 other bytes, so a file's size alone cannot reveal it. The byte written by
    // \377 is not valid UTF-8.
    const Step steps[] = {
        {"add", "printf '# Alpha\\n**Tags:** a\\n' > DRAFTS/ALPHA.md"},
        {"add two", "printf '# Beta\\n' > DRAFTS/BETA.md && printf '# Gamma\\n' > DRAFTS/GAMMA.md"},
        {"edit, same size", "printf '# Alphb\\n**Tags:** b\\n' > DRAFTS/ALPHA.md"},
        {"append", "printf '\\n## Scorecard\\n*   **Utility:** 7\\n' >> DRAFTS/BETA.md"},
        {"rename", "mv DRAFTS/GAMMA.md DRAFTS/DELTA.md"},
        {"rename over another", "mv DRAFTS/DELTA.md DRAFTS/ALPHA.md"},
        {"write aside, rename into place",
         "printf 'UNCERTAIN INTERPRETATION\\n' > DRAFTS/.tmp && mv DRAFTS/.tmp DRAFTS/BETA.md"},
        {"media added", "mkdir -p MEDIA/BETA/original && printf v > MEDIA/BETA/original/a.mp4"},
        {"media deeper", "mkdir -p MEDIA/BETA/x/y && printf v > MEDIA/BETA/x/y/b.bin"},
        {"media removed", "rm -r MEDIA/BETA/x"},
        {"not text", "printf '\\377\\n' > DRAFTS/ALPHA.md"},
        {"delete", "rm DRAFTS/ALPHA.md"},
        {"folder replaced",
         "mv DRAFTS DRAFTS.old && mkdir DRAFTS && printf '# Omega\\n' > DRAFTS/OMEGA.md"},
        {"after the replacement", "printf '# Psi\\n' > DRAFTS/PSI.md && rm DRAFTS.old/BETA.md"},
        {"package added", "printf '# P\\n' > PACKAGES/PKG_OMEGA.md"},
        {"moved to the trash by hand", "mv DRAFTS/OMEGA.md _TRASH/"},
    };
    std::string lastTag;
    std::string lastBody;
    for (const auto& step : steps) {
        shell(app, step.script);
        // Without this return a failed script would be followed by comparisons on a folder that is
        // not in the state the step describes.
        if (HasFatalFailure()) return;
        const auto drafts = server.get("/api/drafts");
        // The expected text is computed in the test process from the same folders, after the
        // server has answered. The comparison therefore shows whether the server's answer is
        // current, while the listing rules themselves come from the same functions.
        const auto onDisk = zephra::ideas::getAllDrafts(app / "DRAFTS", app / "MEDIA");
        EXPECT_EQ(drafts.body, zephra::ideas::recordsJson(onDisk)) << step.what;
        EXPECT_EQ(server.get("/api/packages").body,
                  zephra::ideas::recordsJson(
                      zephra::ideas::getAllPackages(app / "PACKAGES", app / "MEDIA")))
            << step.what;
        const auto stats = server.get("/api/stats").json();
        EXPECT_EQ(stats.at("total_drafts").as_int64(), static_cast<std::int64_t>(onDisk.size()))
            << step.what;
        // A new text comes with a new tag; the tag just given answers 304.
        const std::string tag(drafts.header("ETag"));
        // This checks both directions: a changed body needs a changed tag, and an unchanged body
        // must keep its tag. On the first step both remembered strings are empty, so a missing
        // ETag would fail here as well.
        EXPECT_EQ(tag == lastTag, drafts.body == lastBody) << step.what;
        EXPECT_EQ(conditionalGet(server, "/api/drafts", tag).status, 304u) << step.what;
        lastTag = tag;
        lastBody = drafts.body;
    }
}

TEST(ListingChanges, ConditionalAndCompressedAnswers) {
    ServerProcess server;
    const fs::path app = server.appDir();
    for (int i = 0; i < 40; ++i) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the first request is sent.
        std::ofstream(app / "DRAFTS" / ("IDEA_" + std::to_string(i) + ".md"))
            << "# Idea " << i << "\n**Tags:** one, two\n";
    }
    const auto plain = server.get("/api/drafts");
    ASSERT_EQ(plain.status, 200u);
    const std::string tag(plain.header("ETag"));
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.header("Content-Encoding"), "");

    const auto gz = conditionalGet(server, "/api/drafts", "", true);
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gz.header("Vary"), "Accept-Encoding");
    // Both forms share one tag, which a weak tag allows because it stands for equal content and
    // not for equal bytes. Vary is what keeps a cache from handing the gzip form to a client that
    // did not ask for it.
    EXPECT_EQ(gz.header("ETag"), tag);
    EXPECT_EQ(zephra::http::gzipDecompress(gz.body), plain.body);

    // A weak tag reads W/"...", so dropping two characters leaves the quoted part. It has to match
    // too, since If-None-Match compares tags without regard to the weak mark.
    const std::string opaque = tag.substr(2);  // without the weak mark
    struct Case {
        std::string ifNoneMatch;
        unsigned status;
    };
    // One match anywhere in a list is enough, and * matches any existing listing. The 999 case
    // keeps the tag up to its last dash and puts in another ending: W/"r-7" would become
    // W/"r-999".
    const Case cases[] = {
        {tag, 304},
        {opaque, 304},
        {"\"other\", " + tag, 304},
        {"*", 304},
        {"\"other\"", 200},
        {tag.substr(0, tag.rfind('-') + 1) + "999\"", 200},  // another generation
        {"garbage", 200},
    };
    for (const auto& c : cases) {
        for (bool gzip : {false, true}) {
            const auto a = conditionalGet(server, "/api/drafts", c.ifNoneMatch, gzip);
            EXPECT_EQ(a.status, c.status) << c.ifNoneMatch << " gzip " << gzip;
            // A 304 carries no body whether or not gzip was accepted, so it names no length or
            // encoding, but it still repeats the tag and Vary.
            if (c.status == 304) {
                EXPECT_EQ(a.body, "") << c.ifNoneMatch;
                EXPECT_EQ(a.header("Content-Length"), "") << c.ifNoneMatch;
                EXPECT_EQ(a.header("Content-Encoding"), "") << c.ifNoneMatch;
                EXPECT_EQ(a.header("ETag"), tag);
                EXPECT_EQ(a.header("Vary"), "Accept-Encoding");
            }
        }
    }

    // A change: the old tag no longer matches, and the compressed form follows.
    std::ofstream(app / "DRAFTS" / "IDEA_3.md") << "# Changed\n";
    // The old tag is sent together with gzip, so a compressed copy kept from before the edit would
    // show up when it is unpacked and compared with a fresh plain answer.
    const auto after = conditionalGet(server, "/api/drafts", tag, true);
    EXPECT_EQ(after.status, 200u);
    EXPECT_NE(after.header("ETag"), tag);
    EXPECT_EQ(zephra::http::gzipDecompress(after.body), server.get("/api/drafts").body);

    // Tags belong to one run: after a restart on the same data the old tag is not taken.
    const std::string lastTag(after.header("ETag"));
    ASSERT_EQ(server.stop(), 0);
    ServerProcess again(app, {});
    // The files have not changed since lastTag was given, so a 304 here could only come from a tag
    // that two runs share.
    EXPECT_EQ(conditionalGet(again, "/api/drafts", lastTag).status, 200u);
}

}  // namespace
