// The stats record: counts over drafts, packages and the two clarification lists.
#include <gtest/gtest.h>

#include "ideas/idea_stats.h"
#include "support/temp_dir.h"

using namespace zephra::ideas;
using zephra::test::TempDir;

namespace {

// Neither the folders nor the two list files exist here, and each missing one counts as zero
// instead of failing. The JSON is compared as text, so the order of its members is fixed too.
TEST(IdeaStats, EmptyDataDirectoryCountsNothing) {
    TempDir dir;
    IdeaCatalogue catalogue(dir.path() / "DRAFTS", dir.path() / "PACKAGES", dir.path() / "MEDIA");
    auto s =
        computeStats(catalogue, dir.path() / "NEEDCLARIFICATION.md", dir.path() / "clarified.md");
    EXPECT_EQ(s, StatsRecord{});
    EXPECT_EQ(boost::json::serialize(s.toJson()),
              R"({"total_drafts":0,"total_packages":0,"needs_clarification_count":0,)"
              R"("clarified_count":0,"scored_count":0,"unscored_count":0,)"
              R"("flagged_uncertain_count":0})");
}

TEST(IdeaStats, CountsEachKind) {
    TempDir dir;
    dir.write("DRAFTS/A.md", "## Scorecard\n* **Utility:** 7\n");
    dir.write("DRAFTS/B.md", "UNCERTAIN INTERPRETATION\n");
    dir.write("DRAFTS/C.md", "## Scorecard\n* **Utility:** 8\nUNCERTAIN INTERPRETATION");
    // Not valid UTF-8, so this draft is left out of the total: A, B and C make 3.
    dir.write("DRAFTS/D.md", "\xFF");
    // The template is skipped among the drafts, but the file of the same name under PACKAGES does
    // count, which gives 2 packages.
    dir.write("DRAFTS/000_TEMPLATE.md", "## Scorecard\n* **Utility:** 8\n");
    dir.write("PACKAGES/PKG_A.md", "x");
    dir.write("PACKAGES/000_TEMPLATE.md", "x");
    // Only open boxes count, indented ones included: a and c make 2.
    dir.write("NEEDCLARIFICATION.md", "- [ ] a\n- [x] b\n - [ ] c\n");
    // The level-three heading counts as well, so the result is 3.
    dir.write("clarified.md", "\n## one\n\n## two\n### three\n");
    IdeaCatalogue catalogue(dir.path() / "DRAFTS", dir.path() / "PACKAGES", dir.path() / "MEDIA");
    auto s =
        computeStats(catalogue, dir.path() / "NEEDCLARIFICATION.md", dir.path() / "clarified.md");
    EXPECT_EQ(s.totalDrafts, 3);
    EXPECT_EQ(s.totalPackages, 2);
    EXPECT_EQ(s.needsClarificationCount, 2);
    EXPECT_EQ(s.clarifiedCount, 3);
    EXPECT_EQ(s.scoredCount, 2);
    EXPECT_EQ(s.unscoredCount, 1);
    EXPECT_EQ(s.flaggedUncertainCount, 2);
    EXPECT_EQ(StatsRecord::fromJson(s.toJson()), s);
    // A record with members absent is refused, not filled up with zeros.
    EXPECT_THROW(StatsRecord::fromJson(boost::json::object{{"total_drafts", 1}}),
                 std::invalid_argument);
}

}  // namespace
