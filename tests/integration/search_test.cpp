// Full-text search over HTTP: the answer's form, refusals of bad queries, and an index that
// follows every way a draft changes (routes, hand edits, comments) and survives a damaged file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/fs.h"
#include "core/json_util.h"
#include "support/server_process.h"
#include "users_test_support.h"

using namespace zephra::test;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Percent-encodes every byte except the characters a URL may carry as they are. Text outside ASCII
// is encoded byte by byte from its UTF-8 form, and a space becomes %20, not a plus sign.
std::string encoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes from 0x80 up must be read as unsigned: a negative char would be invalid for isalnum
    // and would give a negative index into the digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second: a quote, 0x22,
            // becomes %22, and 0xE6 becomes %E6.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

using Names = std::vector<std::string>;

// Only q is encoded. The extra text is appended as it stands, so it must begin with an ampersand
// and already be fit for a URL.
HttpAnswer search(const ServerProcess& server, const std::string& q,
                  const std::string& extra = "") {
    return server.get("/api/search?q=" + encoded(q) + extra);
}

// The file names of a search's results, best first.
std::vector<std::string> found(const ServerProcess& server, const std::string& q) {
    const auto answer = search(server, q);
    EXPECT_EQ(answer.status, 200u) << q << ": " << answer.body;
    std::vector<std::string> names;
    // A refusal has no results to read, so the failure is recorded above and an empty list is
    // returned.
    if (answer.status != 200) return names;
    // Given a name so that the parsed document lives as long as the loop that walks it.
    const json::value body = answer.json();
    for (const auto& r : body.at("results").as_array()) {
        names.emplace_back(r.at("filename").as_string());
    }
    return names;
}

// The index is checked and the folders listed on a worker after the server starts; searches
// report "indexing" until then.
void waitUntilIndexed(const ServerProcess& server) {
    // 400 rounds with a pause of 50 ms make the 20 seconds named in the failure text, plus the
    // time of the requests. The query itself does not matter; only the "indexing" flag is read.
    for (int i = 0; i < 400; ++i) {
        const auto answer = search(server, "x");
        ASSERT_EQ(answer.status, 200u) << answer.body;
        if (!answer.json().at("indexing").as_bool()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the search index was still indexing after 20 s";
}

// The tests search straight after this returns, so they require the index to hold the new text by
// the time the save route answers. Serializing through a JSON object escapes the line breaks and
// quotes in the text.
void saveDraft(const ServerProcess& server, const std::string& name, const std::string& text) {
    const auto a = server.post(
        "/api/drafts/save", json::serialize(json::object{{"filename", name}, {"content", text}}));
    ASSERT_EQ(a.status, 200u) << a.body;
}

TEST(Search, AnswersRankedResultsWithTheDraftRecord) {
    ServerProcess server;
    waitUntilIndexed(server);
    // The word sits in the title here but only in the body of the second draft, which is what
    // makes this one rank first.
    saveDraft(server, "SOLAR.md",
              "# Solar dryer\n**Status:** Review\n**Tags:** energy, food\n\n"
              "Dry apples with <sun> heat.\n");
    saveDraft(server, "NOTES.md", "# Notes\n\nMaybe a solar panel on the shed.\n");
    ASSERT_EQ(server.post("/api/drafts/promote", R"({"filename": "NOTES.md"})").status, 200u);

    const auto answer = search(server, "solar");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    const auto body = answer.json().as_object();
    EXPECT_EQ(body.at("query"), "solar");
    EXPECT_EQ(body.at("total"), 3);  // the draft, the promoted draft and its package
    EXPECT_EQ(body.at("limit"), 20);
    EXPECT_EQ(body.at("offset"), 0);
    const auto& results = body.at("results").as_array();
    ASSERT_EQ(results.size(), 3u);
    const auto& first = results[0].as_object();
    EXPECT_EQ(first.at("kind"), "draft");
    EXPECT_EQ(first.at("filename"), "SOLAR.md");
    EXPECT_EQ(first.at("field"), "title");
    // The query was in lower case: matching ignores case, while the snippet keeps the file's own
    // spelling.
    EXPECT_EQ(first.at("snippet"), "<mark>Solar</mark> dryer");
    // The record is the one the listing gives.
    const auto listing = server.get("/api/drafts").json().as_array();
    const auto same = std::find_if(listing.begin(), listing.end(), [](const json::value& r) {
        return r.at("filename") == "SOLAR.md";
    });
    // The search must have found an entry before the iterator is dereferenced below.
    ASSERT_NE(same, listing.end());
    // Compares the whole record, so a field that differs between search and listing fails here.
    EXPECT_EQ(first.at("record"), *same);
    EXPECT_EQ(results[1].at("field"), "text");
    EXPECT_NE(std::string(results[1].at("snippet").as_string()).find("<mark>solar</mark> panel"),
              std::string::npos);
    EXPECT_EQ(results[2].at("field"), "text");
    Names kinds{std::string(results[1].at("kind").as_string()),
                std::string(results[2].at("kind").as_string())};
    // The promoted draft and its package hold the same match, so their order is not fixed; sorting
    // makes the comparison independent of it.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (Names{"draft", "package"}));

    // Snippets escape the file's text.
    const auto apples = search(server, "apples").json().at("results").as_array();
    ASSERT_EQ(apples.size(), 1u);
    // The angle brackets from the file come out as entities, while the mark tags added by the
    // search stay real tags.
    EXPECT_EQ(apples[0].at("snippet"), "Dry <mark>apples</mark> with &lt;sun&gt; heat.");

    // Status, paging, the query language.
    EXPECT_EQ(found(server, "sola* -panel"), Names{"SOLAR.md"});
    // Lower-case "review" must match the "Review" written in the draft, and only that draft has
    // this status.
    EXPECT_EQ(search(server, "solar", "&status=review").json().at("total"), 1);
    // Skipping two of three hits leaves one on the page, while the total still counts all three.
    const auto page = search(server, "solar", "&limit=1&offset=2").json();
    EXPECT_EQ(page.at("total"), 3);
    EXPECT_EQ(page.at("results").as_array().size(), 1u);
    // A quoted phrase matches only words next to each other in the given order, so the reversed
    // phrase below finds nothing.
    EXPECT_EQ(found(server, "\"solar dryer\""), Names{"SOLAR.md"});
    EXPECT_EQ(found(server, "\"dryer solar\""), Names{});

    // The false argument leaves out the access token, which the route must refuse.
    EXPECT_EQ(server.get("/api/search?q=solar", false).status, 401u);
}

TEST(Search, BadQueriesAnswer400AndHostileOnesAreText) {
    ServerProcess server;
    waitUntilIndexed(server);
    // The text uses words that also mean something in FTS5 queries or look like column names, so
    // the queries below would behave differently if they were run as syntax.
    saveDraft(server, "A.md", "# A\n\nnear the title of column text\n");
    struct Bad {
        std::string target;
        const char* error;
    };
    // The targets are already encoded and bypass search(), which would always add a q parameter.
    // %22 is a lone quote, and %FF is a byte that never occurs in UTF-8. The limits 0 and 101 lie
    // just outside the accepted range.
    const Bad bad[] = {
        {"/api/search", "Missing search query parameter q"},
        {"/api/search?q=", "Search query has no words to look for"},
        {"/api/search?q=%22open", "Search query has an unclosed quote"},
        {"/api/search?q=-near", "Search query needs at least one word that is not excluded"},
        {"/api/search?q=%FF", "Search query is not valid UTF-8"},
        {"/api/search?q=near&limit=0", "limit must be a whole number from 1 to 100"},
        {"/api/search?q=near&limit=101", "limit must be a whole number from 1 to 100"},
        {"/api/search?q=near&limit=x", "limit must be a whole number from 1 to 100"},
        {"/api/search?q=near&offset=-1", "offset must be a whole number from 0 to 100000"},
        {"/api/search?q=near&offset=1.5", "offset must be a whole number from 0 to 100000"},
    };
    for (const Bad& b : bad) {
        const auto a = server.get(b.target);
        EXPECT_EQ(a.status, 400u) << b.target;
        // The whole body is compared, so the answer may hold nothing besides the error member.
        EXPECT_EQ(a.body, json::serialize(json::object{{"error", b.error}})) << b.target;
    }
    // FTS5 syntax typed by a person is searched for as words, never run.
    for (const char* q :
         {"NEAR(near title)", "title:near", "{text title}: near", "^near", "near AND OR NOT",
          "near*)", "(near", "near\"\"", "near \"*\"", "near \xE2\x80\x94 \xF0\x9F\x8C\xB1"}) {
        // Only the status matters in this loop: none of these may cause a query error, whether or
        // not they find something.
        const auto a = search(server, q);
        EXPECT_EQ(a.status, 200u) << q << ": " << a.body;
    }
    EXPECT_EQ(found(server, "title:column"), Names{});  // "title column" is no phrase of A
    // Read as the phrase "column text", which does stand in A.md; read as a column filter it would
    // mean something else.
    EXPECT_EQ(found(server, "column:text"), Names{"A.md"});
}

TEST(Search, FollowsRoutesHandEditsAndComments) {
    // These options set up the users service, which the login and the comments further down need.
    ServerProcess server(usersServerOptions());
    waitUntilIndexed(server);
    const fs::path drafts = server.appDir() / "DRAFTS";
    saveDraft(server, "IDEA.md", "# Idea\n\nfirst version\n");
    EXPECT_EQ(found(server, "first"), Names{"IDEA.md"});
    saveDraft(server, "IDEA.md", "# Idea\n\nsecond version\n");
    // Saving again must replace the indexed text, not add to it, so the old word no longer
    // matches.
    EXPECT_EQ(found(server, "first"), Names{});
    EXPECT_EQ(found(server, "second"), Names{"IDEA.md"});

    // Created from the template and trashed through the routes.
    ASSERT_EQ(server.post("/api/drafts/new", R"({"title": "Kettle bell"})").status, 200u);
    // The route derives the file name from the title: capitals, with an underscore for the space.
    EXPECT_EQ(found(server, "kettle"), Names{"KETTLE_BELL.md"});
    ASSERT_EQ(server.post("/api/drafts/delete", R"({"filename": "KETTLE_BELL.md"})").status, 200u);
    EXPECT_EQ(found(server, "kettle"), Names{});

    // A file written by hand in place: found through its change notice.
    { std::ofstream(drafts / "IDEA.md", std::ios::trunc) << "# Idea\n\nhandwritten words\n"; }
    Names hand;
    // The notice arrives some time after the write, unlike the routes, which must be visible at
    // once. The loop therefore polls for up to 50 rounds of 100 ms, about five seconds, and stops
    // at the first hit.
    for (int i = 0; i < 50 && hand.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hand = found(server, "handwritten");
    }
    EXPECT_EQ(hand, Names{"IDEA.md"});

    // Comments through the users service.
    UsersApi users(server);
    const std::string session = users.login("admin", kAdminPassword);
    const auto comment = users.send(
        "POST", "/api/comments", session,
        {{"entity_type", "draft"}, {"entity_id", "IDEA.md"}, {"content", "what about a zeppelin"}},
        201);
    // The word occurs only in the comment, so the hit must name the draft through its "comments"
    // field.
    const auto hits = search(server, "zeppelin").json().at("results").as_array();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("field"), "comments");
    // Deleting the comment must take its words out of the index before the next search, although
    // the draft file itself has not changed.
    users.call("DELETE", "/api/comments/" + std::string(comment.at("id").as_string()), session);
    EXPECT_EQ(found(server, "zeppelin"), Names{});
}

// Chinese, Japanese and Korean notes written by hand: found by parts of their text, the matched
// characters marked in the snippet, full-width forms folded.
TEST(Search, FindsCjkTextWrittenByHand) {
    ServerProcess server;
    waitUntilIndexed(server);
    const fs::path drafts = server.appDir() / "DRAFTS";
    {
        // Each stream is a temporary that closes at the end of its statement, so all three files
        // are complete before the first search.
        std::ofstream(drafts / "ZH.md") << "# 天气预报\n\n明天北京的天气很好，我们去颐和园。\n";
        std::ofstream(drafts / "JA.md") << "# 会議\n\nＺＥＰＨＹＲの会議は東京で開かれます。\n";
        std::ofstream(drafts / "KO.md") << "# 한국어\n\n오늘은 한국어를 공부했습니다.\n";
    }
    // The word stands inside a run of characters without spaces, so splitting at spaces alone
    // would not find it. Unlike the edit in place above, these new files must be found without any
    // waiting.
    EXPECT_EQ(found(server, "颐和园"), Names{"ZH.md"});
    EXPECT_EQ(found(server, "東京"), Names{"JA.md"});
    // The file has the name in full-width capitals; folding must turn them into plain letters and
    // ignore case for this query to match.
    EXPECT_EQ(found(server, "zephyr 会議"), Names{"JA.md"});
    // The query is only the beginning of a longer word in the file.
    EXPECT_EQ(found(server, "공부"), Names{"KO.md"});
    const auto answer = search(server, "天气");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json::value body = answer.json();
    ASSERT_EQ(body.at("results").as_array().size(), 1u);
    const auto& hit = body.at("results").as_array()[0].as_object();
    // The word is in both the title and the text; the title is the field reported.
    EXPECT_EQ(hit.at("field"), "title");
    EXPECT_EQ(hit.at("snippet"), "<mark>天气</mark>预报");
    EXPECT_EQ(hit.at("record").at("title"), "天气预报");
}

TEST(Search, IndexIsMadeAgainWhenDamaged) {
    // Declared outside the block so that the folder, with its drafts and index, outlives the first
    // server and is handed to the second.
    TempDir app;
    {
        ServerProcess server(app.path(), {});
        waitUntilIndexed(server);
        for (int i = 0; i < 30; ++i) {
            saveDraft(server, "D" + std::to_string(i) + ".md",
                      "# Draft " + std::to_string(i) + "\n\nword" + std::to_string(i) + "\n");
        }
        EXPECT_EQ(found(server, "word17"), Names{"D17.md"});
        // The first server must have ended before its index file is overwritten, and it must have
        // ended normally.
        EXPECT_EQ(server.stop(), 0);
    }
    const fs::path db = app.path() / "search.db";
    ASSERT_TRUE(fs::exists(db));
    {
        // Opening for both reading and writing does not truncate, so the bytes below overwrite the
        // start of the file, where an SQLite database has its header. The file still exists but is
        // no longer a valid database.
        std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
        file << std::string(8192, '\xA5');
    }
    ServerProcess server(app.path(), {});
    // The second start must notice the damage by itself and announce that it is building the index
    // anew.
    EXPECT_NE(server.console().find("  [OK] Search index (building from the files)\n"),
              std::string::npos)
        << server.console();
    waitUntilIndexed(server);
    // With the index destroyed, this hit can only come from reading the draft files again.
    EXPECT_EQ(found(server, "word17"), Names{"D17.md"});
    // Every draft has the word in its heading, so 30 means that none was lost or indexed twice.
    // The total is not cut to the default page size of 20.
    EXPECT_EQ(search(server, "draft").json().at("total"), 30);
}

}  // namespace
