// The index over the idea folders: what a search finds, in which field, how the index follows the
// files (added, changed, removed, edited by hand) and how it recovers from a damaged search.db.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/fs.h"
#include "search/search_index.h"
#include "search/search_indexer.h"
#include "support/temp_dir.h"

using namespace zephra::search;
using zephra::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives a file a modification time of its own, so an edit shows even within one clock tick.
void stampUnique(const fs::path& path) {
    static long next = 1'000'000'000;
    timespec times[2] = {{next, 0}, {next, 0}};
    ++next;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string draft(const std::string& title, const std::string& body,
                  const std::string& status = "Draft", const std::string& tags = "") {
    return "# " + title + "\n\n**Status:** " + status + "\n**Tags:** " + tags + "\n\n" + body +
           "\n";
}

struct Fixture {
    TempDir dir;
    fs::path drafts = dir.path() / "DRAFTS";
    fs::path packages = dir.path() / "PACKAGES";
    fs::path db = dir.path() / "search.db";

    Fixture() {
        fs::create_directories(drafts);
        fs::create_directories(packages);
    }

    fs::path put(const fs::path& folder, const std::string& name, const std::string& text) {
        const fs::path file = folder / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        stampUnique(file);
        return file;
    }

    std::vector<SearchIndexer::Folder> folders() const {
        return {{DocKind::Draft, drafts}, {DocKind::Package, packages}};
    }
};

// Scans and indexes everything queued.
void catchUpFully(SearchIndexer& indexer) {
    indexer.scan();
    while (indexer.step(1000) > 0) {
    }
}

std::vector<std::string> names(SearchIndex& index, const std::string& query,
                               std::optional<std::string> status = std::nullopt) {
    std::vector<std::string> out;
    for (const SearchHit& hit : index.search(parseQuery(query), status, 100, 0).hits) {
        out.push_back(std::string(kindText(hit.kind)) + "/" + hit.name);
    }
    return out;
}

using Names = std::vector<std::string>;

TEST(SearchIndex, FindsWordsPhrasesPrefixesAndExclusions) {
    Fixture f;
    f.put(f.drafts, "A.md", draft("Rain barrel", "Collect rain water from the roof gutter."));
    f.put(f.drafts, "B.md", draft("Compost", "A barrel of compost; rain makes it soggy."));
    f.put(f.drafts, "C.md", draft("Café menu", "Seasonal crêpes and coffee."));
    f.put(f.packages, "P.md", draft("Garden kit", "Rain barrel, compost bin and gutter parts."));
    f.put(f.drafts, "000_TEMPLATE.md", draft("Template", "rain barrel gutter"));
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    struct Case {
        const char* query;
        Names expected;  // ranked order where it matters, else name order among equals
    };
    const Case cases[] = {
        {"gutter", {"draft/A.md", "package/P.md"}},
        {"\"rain barrel\"", {"draft/A.md", "package/P.md"}},
        {"rain barrel -gutter", {"draft/B.md"}},
        {"gutt*", {"draft/A.md", "package/P.md"}},
        {"cafe", {"draft/C.md"}},    // diacritics folded
        {"CRÊPES", {"draft/C.md"}},  // case folded
        {"rain -\"rain water\" -kit", {"draft/B.md"}},
        {"title:rain", {}},  // a column filter is only two words here
        {"NEAR", {}},
    };
    for (const Case& c : cases) {
        Names got = names(index, c.query);
        if (std::string(c.query) != "\"rain barrel\"" && std::string(c.query) != "gutter" &&
            std::string(c.query) != "gutt*") {
            std::sort(got.begin(), got.end());
        }
        EXPECT_EQ(got, c.expected) << c.query;
    }
    // The template is no draft.
    EXPECT_EQ(index.documentCount(), 4);
}

TEST(SearchIndex, RanksTitleMatchesFirstAndReportsTheField) {
    Fixture f;
    f.put(f.drafts, "body.md",
          draft("Notes", "Ideas about a windmill for the farm and other <b>things</b>."));
    f.put(f.drafts, "title.md", draft("Windmill", "A small project."));
    f.put(f.drafts, "tags.md", draft("Energy", "Turbines.", "Draft", "windmill, power"));
    f.put(f.drafts, "sections.md",
          draft("Voice memo", "Recorded outside.") +
              "\n## Transcript\n\nwe should build the wind turbine near the barn\n"
              "\n## AI Summary\n\nA turbine plan for the barn.\n");
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    const SearchPage page = index.search(parseQuery("windmill"), std::nullopt, 10, 0);
    ASSERT_EQ(page.total, 3);
    ASSERT_EQ(page.hits.size(), 3u);
    EXPECT_EQ(page.hits[0].name, "title.md");
    EXPECT_EQ(page.hits[0].field, "title");
    EXPECT_EQ(page.hits[0].snippet, "<mark>Windmill</mark>");
    EXPECT_EQ(page.hits[1].name, "tags.md");
    EXPECT_EQ(page.hits[1].field, "tags");
    EXPECT_EQ(page.hits[2].name, "body.md");
    EXPECT_EQ(page.hits[2].field, "text");
    // Scores: higher is better.
    EXPECT_GT(page.hits[0].score, page.hits[1].score);
    EXPECT_GT(page.hits[1].score, page.hits[2].score);
    EXPECT_GT(page.hits[2].score, 0);
    // Text around the match is escaped: only the marks are markup.
    EXPECT_NE(page.hits[2].snippet.find("<mark>windmill</mark>"), std::string::npos);
    EXPECT_NE(page.hits[2].snippet.find("&lt;b&gt;things&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.hits[2].snippet.find("<b>"), std::string::npos);

    const SearchPage barn = index.search(parseQuery("barn"), std::nullopt, 10, 0);
    ASSERT_EQ(barn.hits.size(), 1u);
    EXPECT_EQ(barn.hits[0].field, "transcript");
    const SearchPage plan = index.search(parseQuery("plan"), std::nullopt, 10, 0);
    ASSERT_EQ(plan.hits.size(), 1u);
    EXPECT_EQ(plan.hits[0].field, "summary");
    // Section headings are structure, not text.
    EXPECT_EQ(index.search(parseQuery("transcript"), std::nullopt, 10, 0).total, 0);
}

TEST(SearchIndex, FiltersByStatusAndPages) {
    Fixture f;
    for (int i = 0; i < 7; ++i) {
        f.put(f.drafts, "d" + std::to_string(i) + ".md",
              draft("Idea " + std::to_string(i), "shared word", i % 2 ? "Review" : "Draft"));
    }
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    Names review = names(index, "shared", "review");  // equal scores: any order
    std::sort(review.begin(), review.end());
    EXPECT_EQ(review, (Names{"draft/d1.md", "draft/d3.md", "draft/d5.md"}));
    EXPECT_EQ(names(index, "shared", "Approved"), Names{});
    const auto query = parseQuery("shared");
    Names paged;
    for (std::int64_t offset = 0; offset < 9; offset += 3) {
        const SearchPage page = index.search(query, std::nullopt, 3, offset);
        EXPECT_EQ(page.total, 7);
        for (const auto& hit : page.hits) paged.push_back(hit.name);
    }
    // Equal scores keep one order, so pages neither repeat nor skip a file.
    Names whole;
    for (const auto& hit : index.search(query, std::nullopt, 10, 0).hits) whole.push_back(hit.name);
    EXPECT_EQ(paged, whole);
    EXPECT_EQ(paged.size(), 7u);
    std::sort(paged.begin(), paged.end());
    EXPECT_EQ(std::unique(paged.begin(), paged.end()), paged.end());
    EXPECT_TRUE(index.search(query, std::nullopt, 3, 7).hits.empty());
}

// Among files that all hold every word, the rarer word weighs more, and more of a word counts
// for more: "a.md" and "b.md" hold as many words of the query, "b.md" more of the rare one. (The
// files are indexed in name order; equal scores would keep that order.)
TEST(SearchIndex, RanksByRarityAndFrequencyOfTheWords) {
    Fixture f;
    f.put(f.drafts, "a.md", draft("One", "common common common rare filler"));
    f.put(f.drafts, "b.md", draft("Two", "rare rare rare common filler"));
    f.put(f.drafts, "c.md", draft("Three", "kiln filler"));
    f.put(f.drafts, "d.md", draft("Four", "kiln kiln kiln kiln"));
    for (int i = 0; i < 6; ++i) {
        f.put(f.drafts, "z" + std::to_string(i) + ".md", draft("Other", "common word"));
    }
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    struct Case {
        const char* query;
        Names expected;
    };
    const Case cases[] = {
        {"common rare", {"draft/b.md", "draft/a.md"}},
        {"rare common", {"draft/b.md", "draft/a.md"}},
        {"kiln", {"draft/d.md", "draft/c.md"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(index, c.query), c.expected) << c.query;
}

// Prefixes the prefix tables hold (one to four characters) and those they do not (five and more,
// a phrase's last word) find the same files and make the snippets of the page either way.
TEST(SearchIndex, MakesSnippetsForEveryKindOfPrefix) {
    Fixture f;
    f.put(f.drafts, "A.md", draft("Rain barrel", "Collect rain water from the roof gutter."));
    f.put(f.drafts, "B.md", draft("Compost", "A barrel of compost; rain makes it soggy."));
    f.put(f.packages, "P.md", draft("Garden kit", "Rain barrel, compost bin and gutter parts."));
    for (int i = 0; i < 30; ++i) {
        f.put(f.drafts, "n" + std::to_string(i) + ".md", draft("Note", "nothing to see"));
    }
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    struct Case {
        const char* query;
        Names expected;      // in name order
        const char* marked;  // in every snippet
    };
    const Case cases[] = {
        {"gutt*", {"draft/A.md", "package/P.md"}, "<mark>gutter</mark>"},
        {"gutte*", {"draft/A.md", "package/P.md"}, "<mark>gutter</mark>"},
        {"g*", {"draft/A.md", "package/P.md"}, "<mark>"},
        {"\"roof gut\"*", {"draft/A.md"}, "<mark>roof gutter</mark>"},
        {"compo* -soggy", {"package/P.md"}, "<mark>compost</mark>"},
        {"barr* -gutte*", {"draft/B.md"}, "<mark>barrel</mark>"},
    };
    for (const Case& c : cases) {
        const SearchPage page = index.search(parseQuery(c.query), std::nullopt, 10, 0);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.expected.size())) << c.query;
        Names got;
        for (const SearchHit& hit : page.hits) {
            got.push_back(std::string(kindText(hit.kind)) + "/" + hit.name);
            EXPECT_NE(hit.snippet.find(c.marked), std::string::npos)
                << c.query << ": " << hit.snippet;
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.query;
    }
    // The second page of a long-prefix query is the rest of the first ranking.
    const auto query = parseQuery("gutte*");
    const SearchPage second = index.search(query, std::nullopt, 1, 1);
    ASSERT_EQ(second.hits.size(), 1u);
    EXPECT_EQ(second.hits[0].name, index.search(query, std::nullopt, 2, 0).hits[1].name);
}

// A phrase that many files hold has its page's snippets made one file at a time; a phrase ending
// in a prefix without a prefix table in one run over the matches. Both give the same page.
TEST(SearchIndex, PhraseMatchingManyFilesGivesTheSamePageEitherWay) {
    TempDir dir;
    SearchIndex index(dir.path() / "search.db");
    std::int64_t matching = 0, matchingInReview = 0;
    index.begin();
    for (int i = 0; i < 1400; ++i) {
        StoredFile file{DocKind::Draft, "d" + std::to_string(i) + ".md", {}, true};
        DocumentFields fields;
        fields.status = i % 3 == 0 ? "Review" : "Draft";
        fields.title = i % 97 == 5 ? "Solar dryer plan" : "Note " + std::to_string(i);
        fields.text = i % 4 == 0 ? "a dryer, solar panels" : "build a solar dryer for fruit";
        if (i % 50 == 7) fields.text += " and a second solar dryer, a third solar dryer";
        if (i % 97 == 5 || i % 4 != 0) {
            ++matching;
            if (i % 3 == 0) ++matchingInReview;
        }
        index.put(file, fields);
    }
    index.commit();
    ASSERT_GT(matching, 1000);

    const auto perResult = parseQuery("\"solar dryer\"");
    const auto onePass = parseQuery("\"solar drye\"*");
    for (const std::optional<std::string>& status :
         {std::optional<std::string>(), std::optional<std::string>("review")}) {
        for (std::int64_t offset : {0, 40, 990}) {
            const SearchPage a = index.search(perResult, status, 20, offset);
            const SearchPage b = index.search(onePass, status, 20, offset);
            EXPECT_EQ(a.total, status ? matchingInReview : matching);
            EXPECT_EQ(b.total, a.total);
            const std::size_t expected =
                static_cast<std::size_t>(std::clamp<std::int64_t>(a.total - offset, 0, 20));
            ASSERT_EQ(a.hits.size(), expected) << offset;
            ASSERT_EQ(b.hits.size(), expected) << offset;
            for (std::size_t i = 0; i < a.hits.size(); ++i) {
                EXPECT_EQ(a.hits[i].name, b.hits[i].name) << offset << " " << i;
                EXPECT_EQ(a.hits[i].field, b.hits[i].field);
                EXPECT_EQ(a.hits[i].snippet, b.hits[i].snippet);
                EXPECT_NE(a.hits[i].snippet.find("<mark>"), std::string::npos);
            }
        }
    }
    // The titles first (in the order indexed when equal), then the files that say it three times.
    const SearchPage first = index.search(perResult, std::nullopt, 20, 0);
    ASSERT_EQ(first.hits.size(), 20u);
    EXPECT_EQ(first.hits[0].name, "d5.md");
    EXPECT_EQ(first.hits[0].field, "title");
    EXPECT_EQ(first.hits[0].snippet, "<mark>Solar dryer</mark> plan");
    EXPECT_EQ(first.hits[1].name, "d102.md");
    EXPECT_EQ(first.hits[19].field, "text");
    EXPECT_EQ(first.hits[19].snippet,
              "build a <mark>solar dryer</mark> for fruit and a second <mark>solar dryer</mark>, a "
              "third <mark>solar dryer</mark>");
    EXPECT_TRUE(index.search(perResult, std::nullopt, 20, matching).hits.empty());
}

TEST(SearchIndexer, FollowsFilesAddedChangedRemovedAndEditedInPlace) {
    Fixture f;
    const fs::path a = f.put(f.drafts, "a.md", draft("Alpha", "original words"));
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);
    ASSERT_EQ(names(index, "original"), Names{"draft/a.md"});

    // A write the server makes: a new file renamed into the folder.
    zephra::writeFileAtomic(f.drafts / "b.md", draft("Beta", "fresh words"));
    indexer.catchUp(100);
    EXPECT_EQ(names(index, "fresh"), Names{"draft/b.md"});

    // A hand edit in place (the folder itself does not change): the next scan sees it.
    { std::ofstream(a, std::ios::binary | std::ios::trunc) << draft("Alpha", "edited words"); }
    stampUnique(a);
    catchUpFully(indexer);
    EXPECT_EQ(names(index, "original"), Names{});
    EXPECT_EQ(names(index, "edited"), Names{"draft/a.md"});

    // Removed, moved between folders, and a file that is not text.
    fs::rename(f.drafts / "b.md", f.packages / "b.md");
    fs::remove(a);
    f.put(f.drafts, "binary.md", std::string("words \xFF\xFE", 8));
    catchUpFully(indexer);
    EXPECT_EQ(names(index, "words"), Names{"package/b.md"});
    EXPECT_EQ(index.documentCount(), 1);
}

TEST(SearchIndexer, ReadsOnlyWhatChangedAcrossRestarts) {
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        f.put(f.drafts, "d" + std::to_string(i) + ".md", draft("Idea", "word" + std::to_string(i)));
    }
    {
        SearchIndex index(f.db);
        EXPECT_TRUE(index.rebuilt());
        SearchIndexer indexer(index, f.folders(), 0ns);
        catchUpFully(indexer);
        EXPECT_EQ(indexer.filesIndexed(), 20u);
    }
    f.put(f.drafts, "d3.md", draft("Idea", "changed while stopped"));
    fs::remove(f.drafts / "d4.md");
    SearchIndex index(f.db);
    EXPECT_FALSE(index.rebuilt());
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);
    EXPECT_EQ(indexer.filesIndexed(), 2u);
    EXPECT_EQ(names(index, "stopped"), Names{"draft/d3.md"});
    EXPECT_EQ(names(index, "word4"), Names{});
    EXPECT_EQ(index.documentCount(), 19);
}

TEST(SearchIndex, DamagedFileIsMadeAgainFromTheFiles) {
    struct Damage {
        const char* what;
        void (*apply)(const fs::path& db);
        bool onlyTheFullCheckFinds;  // opening on the first page does not notice
    };
    const Damage damages[] = {
        {"truncated", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
         false},
        {"overwritten",
         [](const fs::path& db) {
             std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(0);
             file << std::string(4096, 'x');
         },
         false},
        {"pages past the first overwritten",
         [](const fs::path& db) {
             std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file << std::string(64 * 1024, '\xA5');
         },
         true},
        {"emptied", [](const fs::path& db) { fs::resize_file(db, 0); }, false},
        {"removed", [](const fs::path& db) { fs::remove(db); }, false},
    };
    // Checked while opening, or opened on its first page and checked afterwards (the server's
    // way: the check runs on a worker thread).
    for (const SearchIndex::Check check : {SearchIndex::Check::Now, SearchIndex::Check::Later}) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(damage.what) +
                         (check == SearchIndex::Check::Now ? ", checked now" : ", checked later"));
            Fixture f;
            for (int i = 0; i < 200; ++i) {
                f.put(f.drafts, "d" + std::to_string(i) + ".md",
                      draft("Idea " + std::to_string(i),
                            std::string(400, 'z') + " needle" + std::to_string(i)));
            }
            {
                SearchIndex index(f.db);
                SearchIndexer indexer(index, f.folders(), 0ns);
                catchUpFully(indexer);
            }
            // Folded into the main file, as a clean stop leaves it.
            fs::remove(fs::path(f.db.string() + "-wal"));
            fs::remove(fs::path(f.db.string() + "-shm"));
            damage.apply(f.db);

            SearchIndex index(f.db, check);
            // Opened on its first page only, the damage behind it is not seen yet.
            if (check == SearchIndex::Check::Later) {
                EXPECT_EQ(index.rebuilt(), !damage.onlyTheFullCheckFinds);
            }
            index.check();
            EXPECT_TRUE(index.rebuilt());
            EXPECT_EQ(index.documentCount(), 0);
            SearchIndexer indexer(index, f.folders(), 0ns);
            catchUpFully(indexer);
            EXPECT_EQ(index.documentCount(), 200);
            EXPECT_EQ(names(index, "needle137"), Names{"draft/d137.md"});
        }
    }
}

TEST(SearchIndexer, ListingTakenElsewhereIsAppliedUnlessALaterOneWas) {
    Fixture f;
    f.put(f.drafts, "a.md", draft("Alpha", "first words"));
    f.put(f.drafts, "b.md", draft("Beta", "second words"));
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    catchUpFully(indexer);

    // A listing from another thread sees a change, a removal and a new file.
    f.put(f.drafts, "a.md", draft("Alpha", "changed words"));
    fs::remove(f.drafts / "b.md");
    f.put(f.packages, "c.md", draft("Gamma", "third words"));
    SearchIndexer::Listing listing;
    std::thread([&] { listing = SearchIndexer::list(indexer.folders()); }).join();
    ASSERT_EQ(listing.folders.size(), 2u);
    ASSERT_EQ(listing.folders[0].files.size(), 1u);
    EXPECT_TRUE(indexer.apply(listing));
    EXPECT_EQ(indexer.pending(), 3u);
    while (indexer.step(10) > 0) {
    }
    EXPECT_EQ(names(index, "words"), (Names{"draft/a.md", "package/c.md"}));
    EXPECT_EQ(names(index, "changed"), Names{"draft/a.md"});

    // A listing taken before one that was applied is stale: dropped, nothing queued.
    const SearchIndexer::Listing older = SearchIndexer::list(indexer.folders());
    f.put(f.drafts, "d.md", draft("Delta", "fourth words"));
    EXPECT_TRUE(indexer.apply(SearchIndexer::list(indexer.folders())));
    while (indexer.step(10) > 0) {
    }
    EXPECT_FALSE(indexer.apply(older));
    EXPECT_EQ(indexer.pending(), 0u);
    EXPECT_EQ(names(index, "fourth"), Names{"draft/d.md"});
}

TEST(SearchIndexer, IndexesCommentsAndIgnoresNamesOutsideTheFolders) {
    Fixture f;
    f.put(f.drafts, "a.md", draft("Alpha", "body"));
    fs::create_directories(f.dir.path() / "secret");
    std::ofstream(f.dir.path() / "secret" / "x.md") << draft("Secret", "classified");
    SearchIndex index(f.db);
    SearchIndexer indexer(index, f.folders(), 0ns);
    std::string comments = "first remark";
    indexer.setCommentSource([&](DocKind kind, const std::string& name) {
        return kind == DocKind::Draft && name == "a.md" ? comments : std::string();
    });
    catchUpFully(indexer);
    ASSERT_EQ(names(index, "remark"), Names{"draft/a.md"});
    EXPECT_EQ(index.search(parseQuery("remark"), std::nullopt, 1, 0).hits.at(0).field, "comments");

    comments = "second note";
    indexer.touch(DocKind::Draft, "a.md");
    indexer.touch(DocKind::Draft, "../secret/x.md");
    indexer.touch(DocKind::Package, "../../secret/x.md");
    indexer.step(10);
    EXPECT_EQ(names(index, "remark"), Names{});
    EXPECT_EQ(names(index, "note"), Names{"draft/a.md"});
    EXPECT_EQ(names(index, "classified"), Names{});
}

}  // namespace
