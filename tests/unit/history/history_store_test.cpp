#include "history/history_store.h"

#include <gtest/gtest.h>

#include <random>

#include "core/time_format.h"
#include "support/temp_dir.h"

namespace zephra::history {
namespace {

using namespace std::chrono;
using test::TempDir;

const Clock::time_point kNow = Clock::time_point(hours(24 * 20000));

std::string note(int seed, std::size_t words) {
    static const char* vocabulary[] = {"sun",   "dryer", "panel", "été", "夏",   "kyoto",
                                       "ridge", "wind",  "tide",  "ink", "stone"};
    std::mt19937 gen(static_cast<unsigned>(seed));
    std::string s = "# Note\n\n";
    for (std::size_t i = 0; i < words; ++i) {
        s += vocabulary[gen() % std::size(vocabulary)];
        s += (i % 12 == 11) ? "\n" : " ";
    }
    return s;
}

TEST(HistoryStore, EveryVersionReadsBackAsItWasWrittenWhetherWholeOrAgainstItsKeyframe) {
    TempDir dir;
    HistoryStore store(dir.path() / "history.db");
    std::vector<std::pair<std::int64_t, std::string>> written;
    std::string text = note(1, 300);
    const std::vector<std::string> edits = {
        "",                                // empty note
        text,                              // first full text
        text + "one more line\n",          // small edit: a delta
        "# Rewritten\n\n" + note(2, 400),  // a rewrite: a new keyframe
        std::string(70000, 'x'),           // longer than deflate's window
        text,                              // back to an older text
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto id =
            store.add(NoteKind::draft, "a.md", edits[i], Origin::app, "update", kNow + seconds(i));
        ASSERT_TRUE(id) << i;
        written.emplace_back(*id, edits[i]);
    }
    for (const auto& [id, expected] : written) {
        auto v = store.read(id);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->text == expected) << "version " << id;
        EXPECT_EQ(v->info.size, expected.size());
    }
    const auto list = store.list(NoteKind::draft, "a.md");
    ASSERT_EQ(list.size(), edits.size());
    EXPECT_EQ(list.front().id, written.back().first) << "newest first";
    EXPECT_TRUE(store.list(NoteKind::package, "a.md").empty()) << "kinds are kept apart";
}

TEST(HistoryStore, TheSameTextTwiceIsOneVersion) {
    TempDir dir;
    HistoryStore store(dir.path() / "history.db");
    EXPECT_TRUE(store.add(NoteKind::draft, "a.md", "one", Origin::app, "", kNow));
    EXPECT_FALSE(store.add(NoteKind::draft, "a.md", "one", Origin::folder, "", kNow + seconds(1)));
    EXPECT_TRUE(store.add(NoteKind::draft, "a.md", "two", Origin::app, "", kNow + seconds(2)));
    EXPECT_TRUE(store.add(NoteKind::draft, "a.md", "one", Origin::restore, "", kNow + seconds(3)));
    EXPECT_EQ(store.list(NoteKind::draft, "a.md").size(), 3u);
}

TEST(HistoryStore, SmallEditsOfALongNoteCostLittle) {
    TempDir dir;
    HistoryStore store(dir.path() / "history.db");
    std::string text = note(3, 350);  // about 2 KB
    std::uint64_t held = 0;
    for (int i = 0; i < 20; ++i) {
        text += "edit " + std::to_string(i) + "\n";
        store.add(NoteKind::draft, "a.md", text, Origin::app, "", kNow + seconds(i));
        held += text.size();
    }
    EXPECT_LT(store.storedBytes(), held / 5) << store.storedBytes() << " of " << held;
}

TEST(HistoryStore, RetentionThinsOldVersionsAndKeepsEachNotesNewest) {
    TempDir dir;
    HistoryStore store(dir.path() / "history.db");
    // One version an hour for 400 days, newest last.
    const int hoursBack = 400 * 24;
    for (int h = hoursBack; h >= 0; --h)
        store.add(NoteKind::draft, "a.md", "v" + std::to_string(h), Origin::app, "",
                  kNow - hours(h));
    // A note whose only version is very old stays.
    store.add(NoteKind::draft, "old.md", "ancient", Origin::app, "", kNow - hours(24 * 800));
    store.prune(RetentionPolicy{}, kNow);
    const auto kept = store.list(NoteKind::draft, "a.md");
    std::size_t lastWeek = 0, month = 0, year = 0, older = 0;
    for (const auto& v : kept) {
        const auto age = kNow - *parseIsoUtc(v.time);
        if (age < hours(24 * 7))
            ++lastWeek;
        else if (age < hours(24 * 30))
            ++month;
        else if (age < hours(24 * 365))
            ++year;
        else
            ++older;
    }
    EXPECT_EQ(lastWeek, 7u * 24u) << "every version of the last 7 days";
    EXPECT_NEAR(static_cast<double>(month), 23, 1) << "one a day up to 30 days";
    EXPECT_NEAR(static_cast<double>(year), 48, 2) << "one a week up to a year";
    EXPECT_EQ(older, 0u);
    EXPECT_EQ(kept.front().id, store.list(NoteKind::draft, "a.md").front().id);
    EXPECT_EQ(store.list(NoteKind::draft, "old.md").size(), 1u);
    for (const auto& v : kept) EXPECT_TRUE(store.read(v.id)) << "kept versions still read";
}

TEST(HistoryStore, TheSizeCapDropsTheOldestFirstAndStillReadsTheRest) {
    TempDir dir;
    HistoryStore store(dir.path() / "history.db");
    for (int i = 0; i < 200; ++i)
        store.add(NoteKind::draft, "n" + std::to_string(i % 4) + ".md", note(i, 400), Origin::app,
                  "", kNow - minutes(200 - i));
    const auto before = store.storedBytes();
    store.prune(RetentionPolicy{7, 30, 365, before / 4}, kNow);
    EXPECT_LE(store.storedBytes(), before / 4 + 4096);
    for (int n = 0; n < 4; ++n) {
        const auto list = store.list(NoteKind::draft, "n" + std::to_string(n) + ".md");
        ASSERT_FALSE(list.empty()) << "a note's newest version stays";
        for (const auto& v : list) EXPECT_TRUE(store.read(v.id));
    }
}

}  // namespace
}  // namespace zephra::history
