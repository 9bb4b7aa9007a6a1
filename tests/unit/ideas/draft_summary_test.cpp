// What the catalogue keeps per draft instead of its text, and the scans that may run on another
// thread: the record made of a summary and the file's text, the draft's time, field selections,
// orders, and scans and media readings done off the owner's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/json_util.h"
#include "ideas/draft_listing.h"
#include "ideas/draft_parser.h"
#include "ideas/idea_catalogue.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets access and modification time alike, to whole seconds. The ASSERT returns only from this
// helper when it fails, so the calling test records the failure but goes on.
void setMtime(const fs::path& file, std::int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(DraftSummary, RecordTextIsTheListingsOwn) {
    // Chosen for what JSON has to escape or pass through: quotes and a backslash, then a tab, a
    // line break of two characters and a control byte, then UTF-8 sequences of two and four bytes.
    const std::string texts[] = {
        "# Title \"quoted\" \\ back\n**Tags:** ai, , tools ,\n**Date:** 2025-01-10\n",
        "no title\ttab\r\n\x01 control, UNCERTAIN INTERPRETATION\n## Scorecard\n* **Utility:** 7\n",
        "# Caf\xC3\xA9 \xF0\x9F\x98\x80\n## Original Fragment\n> x\n",
    };
    for (const auto& text : texts) {
        DraftRecord record = parseDraftText("A.md", text);
        // The text and the media count are set by hand so that the full record holds the same
        // values that appendSummaryJson gets as arguments below; the 3 must agree in both places.
        record.content = text;
        record.mediaCount = 3;
        std::string out;
        appendSummaryJson(out, summaryOf(record, 0), kAllFields, text, 3);
        // The comparison is byte for byte, so the order of the fields and the escaping must match
        // too, not just the values.
        EXPECT_EQ(out, zephra::toJson(record.toJson())) << text;
    }
}

// Days are counted from 1970-01-01: 2025-01-10 is 1736467200 seconds after it, and divided by
// 86400 that is 20098. Text after a complete date is allowed when it is a time behind a space, but
// a third digit of the day is not, and neither is a month of one digit.
TEST(DraftSummary, DateLineDays) {
    struct Case {
        const char* date;
        std::optional<std::int64_t> day;
    };
    const Case cases[] = {
        {"1970-01-01", 0},
        {"2025-01-10", 20098},
        {"2025-01-10 09:30", 20098},
        {"2024-02-29", 19782},
        {"2025-1-10", std::nullopt},
        {"", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-01-100", std::nullopt},
        {"TBD", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dateLineDay(c.date), c.day) << c.date;
}

// A list either names the fields wanted or, with a minus before each name, the ones to leave out.
// Mixing the two, an unknown name or an empty item makes the whole list invalid (nullopt), while
// an empty text is valid and selects everything.
TEST(DraftSummary, FieldLists) {
    struct Case {
        const char* text;
        std::optional<unsigned> fields;
    };
    const Case cases[] = {
        {"", kAllFields},
        {"title", kFieldTitle},
        {"filename,title,media_count", kFieldFilename | kFieldTitle | kFieldMediaCount},
        {"-content", kAllFields & ~kFieldContent},
        {"-content,-tags", kAllFields & ~(kFieldContent | kFieldTags)},
        {"title,-content", std::nullopt},
        {"titles", std::nullopt},
        {"title,", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFieldList(c.text), c.fields) << c.text;
}

struct Folders {
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir dir;
    fs::path drafts = dir.path() / "DRAFTS";
    fs::path packages = dir.path() / "PACKAGES";
    fs::path media = dir.path() / "MEDIA";
    Folders() {
        fs::create_directories(drafts);
        fs::create_directories(packages);
        fs::create_directories(media);
    }
};

std::vector<std::string> names(const std::vector<DraftCatalogue::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.emplace_back(item.summary->filename());
    return out;
}

// Worked through for Newest: D has no date line and counts by its modification time, five days
// after jan10; C counts as January 11 although its file is older; B and E tie at 7200 seconds and
// go by name, ahead of A at 3600; F's "soon" is no date, so it falls back to thirty days before.
// The lower case title "b" shows that the title order ignores case.
TEST(DraftCatalogueOrder, NewestByTheDraftsTime) {
    Folders f;
    const std::int64_t jan10 = 1736467200;  // 2025-01-10 00:00 UTC
    setMtime(f.dir.write("DRAFTS/A.md", "# A\n**Date:** 2025-01-10\n"), jan10 + 3600);
    setMtime(f.dir.write("DRAFTS/B.md", "# b\n**Date:** 2025-01-10\n"), jan10 + 7200);
    setMtime(f.dir.write("DRAFTS/C.md", "# C\n**Date:** 2025-01-11\n"), jan10 - 86400);
    setMtime(f.dir.write("DRAFTS/D.md", "# D, no date line\n"), jan10 + 5 * 86400);
    setMtime(f.dir.write("DRAFTS/E.md", "# E\n**Date:** 2025-01-10\n"), jan10 + 7200);
    setMtime(f.dir.write("DRAFTS/F.md", "# F\n**Date:** soon\n## Scorecard\n* **Utility:** 1\n"),
             jan10 - 30 * 86400);
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    catalogue.drafts().refresh();
    catalogue.drafts().generation(catalogue.media());
    using O = DraftCatalogue::Order;
    // Oldest is not Newest reversed: B still comes before E, because a tie goes by ascending name
    // in both directions.
    const std::pair<O, std::vector<std::string>> cases[] = {
        {O::Name, {"A.md", "B.md", "C.md", "D.md", "E.md", "F.md"}},
        // Day of the date line, else of the modification time; then the time; then the name.
        {O::Newest, {"D.md", "C.md", "B.md", "E.md", "A.md", "F.md"}},
        {O::Oldest, {"F.md", "A.md", "B.md", "E.md", "C.md", "D.md"}},
        {O::Title, {"A.md", "B.md", "C.md", "D.md", "E.md", "F.md"}},
        {O::Score, {"F.md", "A.md", "B.md", "C.md", "D.md", "E.md"}},
    };
    for (const auto& [order, expected] : cases) {
        EXPECT_EQ(names(*catalogue.drafts().items(order)), expected) << static_cast<int>(order);
    }
    // Only the modification time moves (the same text): the order follows, the listing's
    // generation does not change.
    const auto generation = catalogue.drafts().generation(catalogue.media());
    const auto version = catalogue.drafts().orderVersion();
    f.dir.write("DRAFTS/A.md", "# A\n**Date:** 2025-01-10\n");
    // Has to follow the write, which would otherwise leave the current time on the file. 9000
    // seconds is later than the 7200 of B and E, so A moves ahead of both within January 10.
    setMtime(f.drafts / "A.md", jan10 + 9000);
    catalogue.drafts().refresh();
    EXPECT_EQ(catalogue.drafts().generation(catalogue.media()), generation);
    EXPECT_NE(catalogue.drafts().orderVersion(), version);
    EXPECT_EQ(names(*catalogue.drafts().items(O::Newest)),
              (std::vector<std::string>{"D.md", "C.md", "A.md", "B.md", "E.md", "F.md"}));
}

TEST(DraftCatalogueScan, OnAnotherThreadWithTheListingWrittenOnTheWay) {
    Folders f;
    // The drafts grow from no padding to 1450 bytes of it, so the scan meets files of different
    // sizes.
    for (int i = 0; i < 30; ++i) {
        f.dir.write("DRAFTS/D" + std::to_string(i) + ".md",
                    "# D" + std::to_string(i) + "\n**Tags:** x\n" + std::string(i * 50, 'z'));
    }
    f.dir.write("MEDIA/D3/original/clip.mp4", "v");
    // Two folders deep, to show that counting goes down the whole tree under a draft's media
    // folder.
    f.dir.write("MEDIA/D4/a/b/c.jpg", "v");
    IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
    DraftCatalogue& drafts = catalogue.drafts();
    auto& media = catalogue.media();

    // The media folders read on another thread, then taken in a few at a time.
    ASSERT_TRUE(media.cold());
    media.beginPass();
    std::shared_ptr<MediaCounter::Forest> forest;
    // Joined at once: the join makes the forest written by the other thread visible here without a
    // lock.
    std::thread([&] { forest = MediaCounter::readForest(f.media, -1h); }).join();
    // Added after the reading: shows by the folder's state (set apart from the clock's tick).
    f.dir.write("MEDIA/D4/a/late.jpg", "v");
    // Adding a file changes the state of the folder it lies in, here "a", not that of D4 above it.
    // The change therefore has to be noticed below the draft's own folder.
    setMtime(f.media / "D4" / "a", 1'000'000'000);
    // adopt takes in a limited amount per call and returns true once it is done; the limit of 1
    // forces as many separate steps as possible.
    while (!media.adopt(*forest, 1)) {
    }
    EXPECT_FALSE(media.cold());

    auto plan = drafts.planScan(true, true);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->sweep);
    media.beginPass();
    // runScan gets nothing but the plan and a sink, so the counts travel inside the plan and the
    // scanning thread does not need the counter.
    plan->media = media.nonEmptyCounts();
    EXPECT_EQ(plan->media.at("D4"), 2);  // c.jpg and the late one
    // While the scan runs, a refresh on the owner's thread leaves it alone.
    EXPECT_FALSE(drafts.planScan(false));
    std::string text;
    DraftCatalogue::ScanResult result;
    std::thread([&] {
        // The sink runs on the scanning thread and appends to a string of this one; that works
        // without a lock because text is not read before the join.
        const DraftCatalogue::Sink sink = [&](std::string_view piece) { text += piece; };
        result = DraftCatalogue::runScan(*plan, &sink);
    }).join();
    // Needs the result intact, so it comes before applyScan, into which the result is moved.
    drafts.applyChanged(*plan, result, 0, 10);
    drafts.applyScan(*plan, std::move(result));
    drafts.generation(media);
    // The scan of the whole folder writes the complete listing, brackets included, equal to the
    // one built directly from the disk.
    EXPECT_EQ(text, recordsJson(getAllDrafts(f.drafts, f.media)));
    EXPECT_EQ(drafts.listingJson(media), text);
    EXPECT_EQ(drafts.counts().total, 30);
    EXPECT_EQ(drafts.sweeps(), 1u);

    // A scan that failed is retried as a sweep.
    f.dir.write("DRAFTS/NEW.md", "# New\n");
    auto failed = drafts.planScan(false, true);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->sweep);
    // The abandoned plan leaves NEW.md unread. The next plan is a sweep although it is asked for
    // with the same arguments, and the last check shows that the new draft is then listed.
    drafts.abandonScan(*failed);
    auto next = drafts.planScan(false, true);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->sweep);
    drafts.applyScan(*next, DraftCatalogue::runScan(*next, nullptr));
    EXPECT_EQ(drafts.listingJson(media), recordsJson(getAllDrafts(f.drafts, f.media)));
}

// Two threads share one plan, each with its own part number, sink and result, so nothing they
// write to is shared. The results are merged after the join and applied once.
TEST(DraftCatalogueScan, InPartsOnTwoThreads) {
    // Parts of every size: none listed in one half, one draft, many; a file no draft is kept.
    for (int count : {0, 1, 2, 7}) {
        Folders f;
        for (int i = 0; i < count; ++i) {
            f.dir.write("DRAFTS/N" + std::to_string(i) + ".md", "# N" + std::to_string(i) + "\n");
        }
        // The byte FF cannot occur in UTF-8, so the file yields no draft and the total below stays
        // at count.
        f.dir.write("DRAFTS/BAD.md", "\xFF not text\n");
        IdeaCatalogue catalogue(f.drafts, f.packages, f.media, -1h);
        DraftCatalogue& drafts = catalogue.drafts();
        auto plan = drafts.planScan(true, true);
        ASSERT_TRUE(plan);
        std::string a;
        std::string b;
        const DraftCatalogue::Sink sinkA = [&](std::string_view piece) { a += piece; };
        const DraftCatalogue::Sink sinkB = [&](std::string_view piece) { b += piece; };
        DraftCatalogue::ScanResult second;
        std::thread helper([&] { second = DraftCatalogue::runScan(*plan, &sinkB, 1, 2); });
        DraftCatalogue::ScanResult result = DraftCatalogue::runScan(*plan, &sinkA, 0, 2);
        helper.join();
        // A scan in parts writes its records without the brackets and without the comma between
        // the parts. With a count of 1 one part is empty, and a comma would break the JSON. Built
        // before the merge, while each result still tells what its own part listed.
        const std::string joined =
            "[" + a + (result.listed > 0 && second.listed > 0 ? "," : "") + b + "]";
        result.merge(std::move(second));
        drafts.applyScan(*plan, std::move(result));
        EXPECT_EQ(joined, recordsJson(getAllDrafts(f.drafts, f.media))) << count;
        EXPECT_EQ(drafts.listingJson(catalogue.media()), joined) << count;
        EXPECT_EQ(drafts.counts().total, count);
    }
}

}  // namespace
