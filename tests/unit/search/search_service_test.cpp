// The search component on a loop of its own: the index is checked and the folders listed on the
// service's worker, so the loop is free from the start; until then searches answer nothing and
// report indexing, and comment changes noted meanwhile are not lost.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>

#include "search/search_service.h"
#include "support/temp_dir.h"

using namespace zephra::search;
using zephra::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    TempDir dir;
    fs::path drafts = dir.path() / "DRAFTS";
    fs::path packages = dir.path() / "PACKAGES";

    Fixture() {
        fs::create_directories(drafts);
        fs::create_directories(packages);
    }
    void put(const fs::path& folder, const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
    }
};

std::vector<std::string> names(const SearchPage& page) {
    std::vector<std::string> out;
    for (const SearchHit& hit : page.hits) out.push_back(hit.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the loop until done() or 20 s have passed.
template <class Done>
bool runUntil(boost::asio::io_context& io, Done done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) {
        io.restart();
        io.run_for(10ms);
    }
    return done();
}

TEST(SearchService, AnswersEmptyWhileTheWorkerOpensThenFindsEverything) {
    Fixture f;
    for (int i = 0; i < 150; ++i) {
        f.put(f.drafts, "d" + std::to_string(i) + ".md",
              "# Idea " + std::to_string(i) + "\n\nshared text\n");
    }
    f.put(f.packages, "p.md", "# Kit\n\nshared text\n");
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    EXPECT_TRUE(service.rebuilt());
    service.setCommentSource([](DocKind kind, const std::string& name) {
        return kind == DocKind::Draft && name == "d7.md" ? std::string("a zeppelin remark")
                                                         : std::string();
    });
    service.start();
    // Nothing has run on the loop yet: not ready, and a search answers at once with nothing.
    EXPECT_FALSE(service.ready());
    EXPECT_TRUE(service.indexing());
    const SearchPage early = service.search(parseQuery("shared"), std::nullopt, 10, 0);
    EXPECT_EQ(early.total, 0);
    EXPECT_TRUE(early.hits.empty());
    service.noteComments(DocKind::Package, "p.md");

    ASSERT_TRUE(runUntil(io, [&] { return !service.indexing(); }));
    EXPECT_TRUE(service.ready());
    EXPECT_EQ(service.search(parseQuery("shared"), std::nullopt, 200, 0).total, 151);
    EXPECT_EQ(names(service.search(parseQuery("zeppelin"), std::nullopt, 10, 0)),
              std::vector<std::string>{"d7.md"});
    service.stop();
    io.restart();
    io.run_for(50ms);
}

TEST(SearchService, FollowsAHandEditInPlaceAndKeepsTheIndexAcrossARestart) {
    Fixture f;
    f.put(f.drafts, "a.md", "# Alpha\n\nold words\n");
    {
        boost::asio::io_context io;
        SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
        service.start();
        ASSERT_TRUE(runUntil(io, [&] { return !service.indexing(); }));
        // Written in place: the folder itself does not change; the sweep (or a search's rescan of
        // a folder changed within the trust margin) finds it.
        f.put(f.drafts, "a.md", "# Alpha\n\nnew words, longer\n");
        ASSERT_TRUE(runUntil(io, [&] {
            return service.search(parseQuery("longer"), std::nullopt, 10, 0).total == 1;
        }));
        EXPECT_EQ(service.search(parseQuery("old"), std::nullopt, 10, 0).total, 0);
        service.stop();
    }
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    EXPECT_FALSE(service.rebuilt());
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready(); }));
    EXPECT_EQ(service.search(parseQuery("longer"), std::nullopt, 10, 0).total, 1);
}

TEST(SearchService, GoesCleanlyWhileTheWorkerStillChecks) {
    // Destroyed right after start: the worker's task finishes or is dropped, never touching the
    // service afterwards (a sanitizer build would report a use after free).
    Fixture f;
    for (int i = 0; i < 300; ++i) f.put(f.drafts, "d" + std::to_string(i) + ".md", "# x\n\ny\n");
    boost::asio::io_context io;
    {
        SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
        service.start();
        io.run_for(1ms);
    }
    io.restart();
    io.run_for(100ms);
    SearchService again(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    again.start();
    ASSERT_TRUE(runUntil(io, [&] { return !again.indexing(); }));
    EXPECT_EQ(again.search(parseQuery("y"), std::nullopt, 10, 0).total, 300);
}

}  // namespace
