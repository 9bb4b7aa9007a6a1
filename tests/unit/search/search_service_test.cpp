// The search component on a loop of its own: the index is checked and the folders listed on the
// service's worker, so the loop is free from the start; until then searches answer nothing and
// report indexing, and comment changes noted meanwhile are not lost.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <tuple>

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

// One search as the route makes it, run on the loop to its end.
SearchPage search(boost::asio::io_context& io, SearchService& service, const std::string& q) {
    std::optional<SearchPage> page;
    auto ask = [&]() -> boost::asio::awaitable<void> {
        page = co_await service.search(parseQuery(q), std::nullopt, 200, 0);
    };
    boost::asio::co_spawn(io, ask, boost::asio::detached);
    runUntil(io, [&] { return page.has_value(); });
    return page.value_or(SearchPage{});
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
    // Nothing has run on the loop yet: not ready, and a search (queued before the worker's
    // answer can be) answers at once with nothing.
    EXPECT_FALSE(service.ready());
    EXPECT_TRUE(service.indexing());
    const SearchPage early = search(io, service, "shared");
    EXPECT_EQ(early.total, 0);
    EXPECT_TRUE(early.hits.empty());

    ASSERT_TRUE(runUntil(io, [&] { return !service.indexing(); }));
    EXPECT_TRUE(service.ready());
    EXPECT_EQ(search(io, service, "shared").total, 151);
    EXPECT_EQ(names(search(io, service, "zeppelin")), std::vector<std::string>{"d7.md"});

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
        // A file added to a folder is found by the next search: the folder changed, so the
        // search has it listed (on the worker) and indexed before it asks the index.
        f.put(f.packages, "new.md", "# Fresh\n\nballoon\n");
        EXPECT_EQ(names(search(io, service, "balloon")), std::vector<std::string>{"new.md"});
        // Written in place: the folder itself does not change; the sweep (or a search's rescan of
        // a folder changed within the trust margin) finds it.
        f.put(f.drafts, "a.md", "# Alpha\n\nnew words, longer\n");
        ASSERT_TRUE(runUntil(io, [&] { return search(io, service, "longer").total == 1; }));
        EXPECT_EQ(search(io, service, "old").total, 0);
        service.stop();
    }
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    EXPECT_FALSE(service.rebuilt());
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready(); }));
    EXPECT_EQ(search(io, service, "longer").total, 1);
}

TEST(SearchService, CommentChangesNotedBeforeTheIndexIsReadyAreIndexed) {
    Fixture f;
    f.put(f.drafts, "a.md", "# Alpha\n\nwords\n");
    const auto written = std::chrono::steady_clock::now();
    {
        // Indexed, then read again by a sweep once the file is older than the trust margin, so
        // that a restart trusts it and does not read it again on its own.
        boost::asio::io_context io;
        SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
        service.start();
        ASSERT_TRUE(runUntil(io, [&] { return !service.indexing(); }));
        std::this_thread::sleep_until(written + 2100ms);
        const auto until = std::chrono::steady_clock::now() + SearchService::kScanInterval + 500ms;
        runUntil(io, [&] { return std::chrono::steady_clock::now() > until; });
        service.stop();
    }
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    service.setCommentSource([](DocKind, const std::string& name) {
        return name == "a.md" ? std::string("a zeppelin remark") : std::string();
    });
    service.start();
    service.noteComments(DocKind::Draft, "a.md");
    ASSERT_TRUE(runUntil(io, [&] { return !service.indexing(); }));
    EXPECT_EQ(names(search(io, service, "zeppelin")), std::vector<std::string>{"a.md"});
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
    EXPECT_EQ(search(io, again, "y").total, 300);
}

}  // namespace

namespace {

// Runs the loop for a while without searching.
void idle(boost::asio::io_context& io, std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    runUntil(io, [&] { return std::chrono::steady_clock::now() >= until; });
}

// The folders are followed through change notices: a file written by hand (new, or rewritten in
// place) is indexed by the background task within a second without any search, and while
// nothing changes the folders are not swept (no file's state is looked at).
TEST(SearchService, FollowsNoticesAndDoesNotSweepWhileIdle) {
    Fixture f;
    f.put(f.drafts, "a.md", "# Alpha\n\nold words\n");
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready() && !service.indexing(); }));
    ASSERT_TRUE(service.watched());
    const std::uint64_t sweeps = service.sweeps();

    for (const auto& [folder, name, text] :
         {std::tuple{f.packages, "new.md", "# Fresh\n\nballoon\n"},
          std::tuple{f.drafts, "a.md", "# Alpha\n\nnew words, longer\n"}}) {
        const std::uint64_t before = service.filesIndexed();
        f.put(folder, name, text);
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        EXPECT_TRUE(runUntil(io,
                             [&] {
                                 return service.filesIndexed() > before ||
                                        std::chrono::steady_clock::now() > deadline;
                             }) &&
                    std::chrono::steady_clock::now() <= deadline)
            << name;
    }
    EXPECT_EQ(names(search(io, service, "balloon")), std::vector<std::string>{"new.md"});
    EXPECT_EQ(search(io, service, "longer").total, 1);
    EXPECT_EQ(search(io, service, "old").total, 0);

    // Longer than the interval a folder that cannot be watched is swept at.
    idle(io, SearchService::kScanInterval + 1s);
    EXPECT_EQ(service.sweeps(), sweeps);
    service.stop();
    io.restart();
    io.run_for(50ms);
}

// A link in a folder leads to a file no notice comes from: its target is checked at every look
// at the notices, so an edit of the target is found without a sweep.
TEST(SearchService, FollowsTheTargetsOfLinks) {
    Fixture f;
    const fs::path outside = f.dir.path() / "elsewhere.md";
    f.put(f.dir.path(), "elsewhere.md", "# Linked\n\nfirst words\n");
    fs::create_symlink(outside, f.drafts / "linked.md");
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready() && !service.indexing(); }));
    EXPECT_EQ(names(search(io, service, "first")), std::vector<std::string>{"linked.md"});
    const std::uint64_t sweeps = service.sweeps();
    { std::ofstream(outside, std::ios::trunc) << "# Linked\n\nsecond words, longer now\n"; }
    EXPECT_EQ(names(search(io, service, "second")), std::vector<std::string>{"linked.md"});
    EXPECT_EQ(search(io, service, "first").total, 0);
    EXPECT_EQ(service.sweeps(), sweeps);
    service.stop();
    io.restart();
    io.run_for(50ms);
}

// Without notices the folders are swept every kScanInterval (what the count above would show).
TEST(SearchService, SweepsEveryFewSecondsWithoutNotices) {
    Fixture f;
    f.put(f.drafts, "a.md", "# Alpha\n\nwords\n");
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages,
                          SearchService::Notices::None);
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready() && !service.indexing(); }));
    EXPECT_FALSE(service.watched());
    const std::uint64_t sweeps = service.sweeps();
    idle(io, SearchService::kScanInterval + 1s);
    EXPECT_GT(service.sweeps(), sweeps);
    f.put(f.drafts, "b.md", "# Beta\n\nballoon\n");
    EXPECT_EQ(names(search(io, service, "balloon")), std::vector<std::string>{"b.md"});
    service.stop();
    io.restart();
    io.run_for(50ms);
}

// A folder replaced by another (renamed away, a new one put in its place) ends its watch: the new
// folder is watched and swept, its files found, the old ones dropped.
TEST(SearchService, FolderReplacedIsWatchedAgainAndSwept) {
    Fixture f;
    f.put(f.drafts, "a.md", "# Alpha\n\nzebra\n");
    boost::asio::io_context io;
    SearchService service(io.get_executor(), f.dir.path(), f.drafts, f.packages);
    service.start();
    ASSERT_TRUE(runUntil(io, [&] { return service.ready() && !service.indexing(); }));
    const std::uint64_t sweeps = service.sweeps();
    const fs::path staged = f.dir.path() / "DRAFTS.new";
    fs::create_directories(staged);
    f.put(staged, "b.md", "# Beta\n\nwalrus\n");
    fs::rename(f.drafts, f.dir.path() / "DRAFTS.old");
    fs::rename(staged, f.drafts);
    ASSERT_TRUE(runUntil(io, [&] { return service.sweeps() > sweeps && !service.indexing(); }));
    EXPECT_TRUE(service.watched());
    EXPECT_EQ(search(io, service, "zebra").total, 0);
    EXPECT_EQ(names(search(io, service, "walrus")), std::vector<std::string>{"b.md"});
    // And followed by notices from then on.
    f.put(f.drafts, "c.md", "# Gamma\n\nnarwhal\n");
    EXPECT_EQ(names(search(io, service, "narwhal")), std::vector<std::string>{"c.md"});
    service.stop();
    io.restart();
    io.run_for(50ms);
}

}  // namespace
