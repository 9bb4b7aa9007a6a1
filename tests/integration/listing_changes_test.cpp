// The listings of a real server while another process changes the data folder between requests,
// their conditional (ETag / If-None-Match) and compressed forms, and their pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json_util.h"
#include "http/compression.h"
#include "ideas/draft_listing.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Runs a shell script in the application directory, in a process of its own.
void shell(const fs::path& dir, const std::string& script) {
    // The && keeps the script from running in the wrong folder when cd fails. std::system waits
    // for the shell to finish, so the whole change is on disk before the caller sends its next
    // request.
    const std::string command = "cd '" + dir.string() + "' && " + script;
    // A fatal assertion leaves only this helper, not the test that called it, so a caller that
    // must not go on has to look at HasFatalFailure() afterwards.
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
}

// An empty ifNoneMatch sends no such header at all, so passing "" makes the request unconditional.
// Callers use that to get a full answer while still choosing the compressed form.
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
    // The order matters, as each script works on the folder the earlier ones left: "rename over
    // another" needs the DELTA.md made by "rename", and the last step moves the OMEGA.md written
    // when the folder was replaced. In "edit, same size" both versions of ALPHA.md are 20 bytes,
    // so a server comparing sizes alone would go on serving the old text.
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
        {"the text alone, same size", "printf '# Psi\\n\\nOne.\\n' > DRAFTS/PSI.md"},
        {"the text alone", "printf '\\n## Notes\\n\\nTwo.\\n' >> DRAFTS/PSI.md"},
        {"package added", "printf '# P\\n' > PACKAGES/PKG_OMEGA.md"},
        {"moved to the trash by hand", "mv DRAFTS/OMEGA.md _TRASH/"},
    };
    // Both start empty, so in the first step neither the tag nor the body equals its predecessor
    // and the tag comparison below holds without a special case.
    std::string lastTag;
    std::string lastBody;
    for (const auto& step : steps) {
        shell(app, step.script);
        if (HasFatalFailure()) return;
        const auto drafts = server.get("/api/drafts");
        // The expected listing is read from disk by the test process itself, after the server has
        // answered. Nothing touches the folder in between, so the two texts must agree byte for
        // byte, including the order of records.
        const auto onDisk = zephra::ideas::getAllDrafts(app / "DRAFTS", app / "MEDIA");
        EXPECT_EQ(drafts.body, zephra::ideas::recordsJson(onDisk)) << step.what;
        EXPECT_EQ(server.get("/api/packages").body,
                  zephra::ideas::recordsJson(
                      zephra::ideas::getAllPackages(app / "PACKAGES", app / "MEDIA")))
            << step.what;
        // The draft count comes from another route, which must notice the change just as promptly
        // as the listing does.
        const auto stats = server.get("/api/stats").json();
        EXPECT_EQ(stats.at("total_drafts").as_int64(), static_cast<std::int64_t>(onDisk.size()))
            << step.what;
        // A new text comes with a new tag; the tag just given answers 304.
        const std::string tag(drafts.header("ETag"));
        // This checks both directions: a changed body needs a new tag, and an unchanged body must
        // keep its tag. "package added" is the second kind, since the drafts listing is built from
        // DRAFTS and MEDIA alone, so a client's copy has to stay valid there.
        EXPECT_EQ(tag == lastTag, drafts.body == lastBody) << step.what;
        EXPECT_EQ(conditionalGet(server, "/api/drafts", tag).status, 304u) << step.what;
        lastTag = tag;
        lastBody = drafts.body;
    }
}

TEST(ListingChanges, TextSavedThroughTheApiShowsInTheNextListing) {
    // A client's capture: create with tags, read the listing (kept by its tag, compressed), save
    // the text with notes under the header the server wrote, ask again with the tag it holds.
    ServerProcess server;
    // Compressed only when large enough.
    auto bodyJson = [](const HttpAnswer& a) {
        // The header decides whether to decompress, because a small body may come back plain even
        // when gzip was asked for.
        return zephra::parseJson(
            a.header("Content-Encoding") == "gzip" ? zephra::http::gzipDecompress(a.body) : a.body);
    };
    auto post = [&](const std::string& target, const boost::json::object& body) {
        return server.request(
            {"POST", target, boost::json::serialize(body), {{"Content-Type", "application/json"}}});
    };
    const auto created =
        post("/api/drafts/new", {{"title", "Solar kettle"}, {"tags", "energy, home"}});
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string name(created.json().at("filename").as_string());
    std::string tag;
    std::string text;
    // The second, compressed pass overwrites text and tag, so the steps below start from what a
    // client that accepts gzip would hold. The record is also expected to be large enough to be
    // compressed in that pass.
    for (bool gzip : {false, true}) {
        const auto listed = conditionalGet(server, "/api/drafts", "", gzip);
        ASSERT_EQ(listed.status, 200u);
        EXPECT_EQ(listed.header("Content-Encoding") == "gzip", gzip);
        const auto items = bodyJson(listed);
        ASSERT_EQ(items.as_array().size(), 1u);
        text = std::string(items.as_array()[0].at("content").as_string());
        tag = std::string(listed.header("ETag"));
    }
    // The saved texts below are built by appending to this one, so the test is pointless unless
    // the server's own header with the tags is in it.
    ASSERT_NE(text.find("**Tags:** energy, home"), std::string::npos) << text;
    // The first two texts have equal length, as "sunlight." and "moonlight" are nine characters
    // each, so only the content tells them apart. The third goes back to the first text, and must
    // still be seen as a change from the second.
    const struct {
        const char* what;
        std::string text;
    } saves[] = {
        {"notes added", text + "\n## Notes\n\nBoils water with sunlight.\n"},
        {"a word changed, same size", text + "\n## Notes\n\nBoils water with moonlight\n"},
        {"notes taken away", text},
    };
    for (const auto& step : saves) {
        ASSERT_EQ(post("/api/drafts/save", {{"filename", name}, {"content", step.text}}).status,
                  200u);
        // The tag is left alone inside this loop, so the plain and the compressed request both
        // present the tag from before the save, and both must get the full new text.
        for (bool gzip : {false, true}) {
            const auto listed = conditionalGet(server, "/api/drafts", tag, gzip);
            ASSERT_EQ(listed.status, 200u) << step.what << " gzip " << gzip;
            EXPECT_NE(listed.header("ETag"), tag) << step.what;
            const auto items = bodyJson(listed);
            EXPECT_EQ(items.as_array()[0].at("content").as_string(), step.text) << step.what;
        }
        // The next save has to be compared with the listing as it is now, so the tag is renewed
        // here and first shown to be current by a 304.
        tag = std::string(server.get("/api/drafts").header("ETag"));
        EXPECT_EQ(conditionalGet(server, "/api/drafts", tag).status, 304u) << step.what;
    }
}

TEST(ListingChanges, ConditionalAndCompressedAnswers) {
    ServerProcess server;
    const fs::path app = server.appDir();
    // Forty records make the listing large enough for the server to compress it, which the gzip
    // checks below depend on.
    for (int i = 0; i < 40; ++i) {
        std::ofstream(app / "DRAFTS" / ("IDEA_" + std::to_string(i) + ".md"))
            << "# Idea " << i << "\n**Tags:** one, two\n";
    }
    // No Accept-Encoding is sent here, yet Vary is expected: a cache that stores the plain form
    // must know that another client could be given a different one.
    const auto plain = server.get("/api/drafts");
    ASSERT_EQ(plain.status, 200u);
    const std::string tag(plain.header("ETag"));
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.header("Content-Encoding"), "");

    // Both forms carry the same tag, so a client may switch between them and still have its copy
    // recognised. A weak tag permits this, as it stands for equal content and not equal bytes.
    const auto gz = conditionalGet(server, "/api/drafts", "", true);
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gz.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(gz.header("ETag"), tag);
    EXPECT_EQ(zephra::http::gzipDecompress(gz.body), plain.body);

    // Dropping the first two characters, W/, leaves the quoted part. It must match too, because
    // If-None-Match compares tags without regard to the weak mark.
    const std::string opaque = tag.substr(2);  // without the weak mark
    struct Case {
        std::string ifNoneMatch;
        unsigned status;
    };
    // A match anywhere in a list counts, and * matches whatever exists. The generation case keeps
    // the tag up to its last hyphen and replaces the rest, so W/"x-3" would become W/"x-999". A
    // value that is no tag at all leads to a full answer, not an error.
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
            // A 304 has no body, so it must not describe one with a length or an encoding. ETag
            // and Vary still have to be there, for the client to update the copy it keeps.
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
    // The old tag and gzip are sent together, so this also shows that the compressed form is made
    // anew after the change and not served from the earlier one.
    const auto after = conditionalGet(server, "/api/drafts", tag, true);
    EXPECT_EQ(after.status, 200u);
    EXPECT_NE(after.header("ETag"), tag);
    EXPECT_EQ(zephra::http::gzipDecompress(after.body), server.get("/api/drafts").body);

    // Tags belong to one run: after a restart on the same data the old tag is not taken.
    const std::string lastTag(after.header("ETag"));
    // The first process has to be gone before the second one starts on the same folder. Nothing in
    // the data changes between them, so a 200 can only come from the tag being tied to its run.
    ASSERT_EQ(server.stop(), 0);
    ServerProcess again(app, {});
    EXPECT_EQ(conditionalGet(again, "/api/drafts", lastTag).status, 200u);
}

// Writes a draft and sets its modification time (seconds since the epoch).
void draftAt(const fs::path& file, const std::string& text, std::int64_t mtime) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the time is set. A stream still open would flush later and move the modification time to the
    // present.
    std::ofstream(file) << text;
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The order of the items is kept, so comparing the result with an expected list checks the sorting
// as well as the selection.
std::vector<std::string> filenames(const boost::json::array& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.emplace_back(item.at("filename").as_string());
    return names;
}

TEST(ListingChanges, PagesSortFilterAndSelectFields) {
    ServerProcess server;
    const fs::path d = server.appDir() / "DRAFTS";
    const std::int64_t day = 86400;
    // Midnight exactly, so offsets of a few hours stay within the day: A is modified at 01:00 and
    // B at 02:00. That tie on the date is what makes the modification time decide between them.
    const std::int64_t jan10 = 1736467200;  // 2025-01-10 00:00 UTC
    // Two drafts dated the same day (the later-modified first), one dated later, one without a
    // date line (its modification time's day counts), one dated in the past but modified now.
    draftAt(d / "A.md", "# Apple\n**Date:** 2025-01-10\n**Status:** Draft\n**Tags:** fruit\n",
            jan10 + 3600);
    draftAt(d / "B.md", "# Banana\n**Date:** 2025-01-10\n**Status:** Review\n", jan10 + 7200);
    // Modified before both A and B, but its date line is two days later, so it must come ahead of
    // them in the newest order.
    draftAt(d / "C.md", "# cherry\n**Date:** 2025-01-12\n**Status:** Draft\n", jan10);
    // With no date line it counts as January 30, twenty days after the 10th, which makes it the
    // newest of all.
    draftAt(d / "D.md", "# Date palm\n**Status:** draft\n**Tags:** Tree, fruit\n",
            jan10 + 20 * day);
    draftAt(d / "E.md", "# Elder\n**Date:** 2024-12-01\n**Status:** Approved\n", jan10 + 40 * day);
    // Without query parameters the answer is a bare array. With them it is an object holding items
    // and total, as the cases below read it.
    const auto whole = server.get("/api/drafts").json().as_array();
    ASSERT_EQ(whole.size(), 5u);

    struct Case {
        std::string query;
        std::vector<std::string> expected;
        std::int64_t total;
    };
    // The total counts what passes the filters, before offset and limit cut the page. For
    // "status=Draft&sort=newest&limit=1&offset=1" the matches are D, C, A, so skipping one and
    // taking one gives C with a total of 3. Filters ignore case, and q looks at titles, tags and
    // file names. Sorting by title ignores case too, or "cherry" would come after "Elder".
    const Case cases[] = {
        {"limit=100", {"A.md", "B.md", "C.md", "D.md", "E.md"}, 5},
        {"sort=newest", {"D.md", "C.md", "B.md", "A.md", "E.md"}, 5},
        {"sort=oldest", {"E.md", "A.md", "B.md", "C.md", "D.md"}, 5},
        {"sort=newest&limit=2", {"D.md", "C.md"}, 5},
        {"sort=newest&limit=2&offset=2", {"B.md", "A.md"}, 5},
        {"sort=newest&offset=4", {"E.md"}, 5},
        {"offset=9", {}, 5},
        {"limit=0", {}, 5},
        {"sort=title", {"A.md", "B.md", "C.md", "D.md", "E.md"}, 5},
        {"status=draft", {"A.md", "C.md", "D.md"}, 3},
        {"status=Draft&sort=newest&limit=1&offset=1", {"C.md"}, 3},
        {"q=FRUIT", {"A.md", "D.md"}, 2},
        {"q=palm", {"D.md"}, 1},
        {"q=c.md", {"C.md"}, 1},
        {"q=nothing", {}, 0},
    };
    for (const auto& c : cases) {
        const auto a = server.get("/api/drafts?" + c.query);
        ASSERT_EQ(a.status, 200u) << c.query << " " << a.body;
        const auto page = a.json().as_object();
        EXPECT_EQ(filenames(page.at("items").as_array()), c.expected) << c.query;
        EXPECT_EQ(page.at("total").as_int64(), c.total) << c.query;
    }

    // Without fields= a page's records are those of the whole listing; fields= keeps the chosen
    // keys in record order.
    const auto full = server.get("/api/drafts?limit=5").json().at("items").as_array();
    EXPECT_EQ(full, whole);
    const auto slim = server.get("/api/drafts?fields=-content&limit=1").json().at("items");
    // Boost.JSON compares objects without regard to key order, so it does not matter that erase
    // may move the last key into the gap.
    auto expected = whole.at(0).as_object();
    expected.erase("content");
    EXPECT_EQ(slim.at(0).as_object(), expected);
    // The serialized text is compared because object equality would not notice the order of keys.
    // The request names title first, and filename must still lead.
    EXPECT_EQ(zephra::toJson(server.get("/api/drafts?fields=title,filename").json().at("items")),
              R"([{"filename":"A.md","title":"Apple"},{"filename":"B.md","title":"Banana"},)"
              R"({"filename":"C.md","title":"cherry"},{"filename":"D.md","title":"Date palm"},)"
              R"({"filename":"E.md","title":"Elder"}])");

    for (const char* bad : {"limit=-1", "limit=x", "limit=100001", "offset=1.5", "fields=nope",
                            "fields=title,-content", "sort=size"}) {
        EXPECT_EQ(server.get(std::string("/api/drafts?") + bad).status, 400u) << bad;
    }

    // Each page has its own tag; a change to a draft on it gives new tags.
    const auto first = server.get("/api/drafts?sort=newest&limit=2");
    const std::string tag(first.header("ETag"));
    EXPECT_EQ(conditionalGet(server, "/api/drafts?sort=newest&limit=2", tag).status, 304u);
    EXPECT_NE(server.get("/api/drafts?sort=newest&limit=3").header("ETag"), tag);
    // A rewritten with a later modification time than B (the same date line): ahead of B now.
    draftAt(d / "A.md", "# Apple\n**Date:** 2025-01-10\n**Status:** Draft\n**Tags:** fruit\n",
            jan10 + 9000);
    // The page holds D and C both before and after this change, and A is on neither. Its tag is
    // expected to lapse all the same, so a page's tag follows the listing as a whole and not just
    // the records shown.
    EXPECT_EQ(conditionalGet(server, "/api/drafts?sort=newest&limit=2", tag).status, 200u);
    EXPECT_EQ(filenames(server.get("/api/drafts?sort=newest").json().at("items").as_array()),
              (std::vector<std::string>{"D.md", "C.md", "A.md", "B.md", "E.md"}));
}

TEST(ListingChanges, OneDraftWithItsText) {
    ServerProcess server;
    const fs::path app = server.appDir();
    std::ofstream(app / "DRAFTS" / "MY IDEA.md") << "# Mine\n**Tags:** a, b\n\nText.\n";
    std::ofstream(app / "DRAFTS" / "000_TEMPLATE.md") << "# [Idea Name]\n";
    std::ofstream(app / "DRAFTS" / "notes.txt") << "x";
    std::ofstream(app / "PACKAGES" / "PKG_X.md") << "# Package\n";
    fs::create_directories(app / "MEDIA" / "MY IDEA");
    std::ofstream(app / "MEDIA" / "MY IDEA" / "clip.mp4") << "v";

    // Only one of the three files in DRAFTS is listed: the template and the .txt file are left
    // out.
    const auto whole = server.get("/api/drafts").json().as_array();
    ASSERT_EQ(whole.size(), 1u);
    const auto one = server.get("/api/drafts/MY%20IDEA.md");
    ASSERT_EQ(one.status, 200u) << one.body;
    EXPECT_EQ(one.json(), whole.at(0));
    EXPECT_EQ(conditionalGet(server, "/api/drafts/MY%20IDEA.md", one.header("ETag")).status, 304u);
    // The count of 1 comes from clip.mp4, found in the media folder named like the draft without
    // its extension.
    EXPECT_EQ(server.get("/api/drafts/MY%20IDEA.md?fields=filename,media_count").body,
              R"({"filename":"MY IDEA.md","media_count":1})");
    EXPECT_EQ(server.get("/api/packages/PKG_X.md").json().at("title"), "Package");

    // Changed by another program: the answer is the file as it is now.
    std::ofstream(app / "DRAFTS" / "MY IDEA.md") << "# Changed\n";
    // No listing is requested between the rewrite and this call, so the single-draft route has to
    // notice the change by itself.
    const auto changed = server.get("/api/drafts/MY%20IDEA.md");
    EXPECT_EQ(changed.json().at("content"), "# Changed\n");
    EXPECT_EQ(changed.json().at("title"), "Changed");
    EXPECT_EQ(conditionalGet(server, "/api/drafts/MY%20IDEA.md", one.header("ETag")).status, 200u);

    struct Case {
        const char* target;
        unsigned status;
    };
    // A well-formed name that is no draft gives 404, while a name that could not be one gives 400:
    // a wrong extension, or a path once %2F and %2E are decoded. The last case names a draft that
    // exists, so its 400 can only come from the unknown field.
    const Case cases[] = {
        {"/api/drafts/NONE.md", 404},
        {"/api/drafts/000_TEMPLATE.md", 404},  // the template is no draft
        {"/api/drafts/PKG_X.md", 404},         // a package, not a draft
        {"/api/drafts/notes.txt", 400},
        {"/api/drafts/..%2FPACKAGES%2FPKG_X.md", 400},
        {"/api/drafts/%2E%2E", 400},
        {"/api/drafts/MY%20IDEA.md?fields=bogus", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server.get(c.target).status, c.status) << c.target;
    }
    EXPECT_EQ(server.get("/api/drafts/MY%20IDEA.md", false).status, 401u);
}

// A missing folder sets ec and yields an empty list instead of throwing, so "no folder" and "empty
// folder" look alike to callers. The names are sorted because directory iteration has no set
// order.
std::vector<std::string> cacheFiles(const fs::path& app) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(app / ".listing-cache", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListingChanges, ListingFilesLiveAsLongAsTheirRun) {
    // Declared outside the inner block so that the copied data outlives the first server and can
    // be opened by the second.
    TempDir keep;
    fs::path app;
    {
        ServerProcess server;
        app = server.appDir();
        for (int i = 0; i < 40; ++i) {
            std::ofstream(app / "DRAFTS" / ("N" + std::to_string(i) + ".md"))
                << "# N " << i << "\n";
        }
        const auto plain = server.get("/api/drafts");
        ASSERT_EQ(plain.status, 200u);
        EXPECT_EQ(
            zephra::http::gzipDecompress(conditionalGet(server, "/api/drafts", "", true).body),
            plain.body);
        EXPECT_EQ(cacheFiles(app).size(), 2u);  // the listing and its gzip form
        // A change: the files of the old generation go.
        std::ofstream(app / "DRAFTS" / "N3.md") << "# Changed\n";
        EXPECT_EQ(
            server.get("/api/drafts").body,
            zephra::ideas::recordsJson(zephra::ideas::getAllDrafts(app / "DRAFTS", app / "MEDIA")));
        // Only the plain listing was requested since the change, so one file is expected: the gzip
        // form is not stored until a client asks for it.
        EXPECT_EQ(cacheFiles(app).size(), 1u);
        ASSERT_EQ(server.stop(), 0);
        EXPECT_EQ(cacheFiles(app), std::vector<std::string>{});
        // What a killed run leaves: removed by the next run's first listing, other files kept.
        std::ofstream(app / ".listing-cache" / "DRAFTS-0123abcd-7.json") << "[]";
        // These files are planted after the stop, as a server shutting down clears its own listing
        // files and the test needs leftovers that no running process owns.
        std::ofstream(app / ".listing-cache" / "DRAFTS-0123abcd-next.tmp") << "[";
        std::ofstream(app / ".listing-cache" / "notes.txt") << "mine";
        fs::copy(app, keep.path() / "app", fs::copy_options::recursive);
    }
    ServerProcess again(keep.path() / "app", {});
    // The listing has to be requested before the folder is inspected, since it is what triggers
    // the cleaning. The count is still 40 because N3.md was rewritten, not added.
    EXPECT_EQ(again.get("/api/drafts").json().as_array().size(), 40u);
    const auto left = cacheFiles(keep.path() / "app");
    EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "DRAFTS-0123abcd-7.json"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "DRAFTS-0123abcd-next.tmp"), 0);
    // The two are notes.txt and the plain listing this run has just stored.
    EXPECT_EQ(left.size(), 2u);
}

}  // namespace
