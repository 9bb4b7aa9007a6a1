/*
 * Gathers the dashboard counts and converts them to and from JSON. computeStats takes the draft
 * and package numbers from the catalogue and the clarification numbers from two separate files,
 * then fills one StatsRecord. The key names in toJson and fromJson must stay in step.
 */
#include "ideas/idea_stats.h"

#include <stdexcept>
#include <string>

#include "ideas/clarification_list.h"

namespace zephra::ideas {

boost::json::object StatsRecord::toJson() const {
    boost::json::object o;
    o["total_drafts"] = totalDrafts;
    o["total_packages"] = totalPackages;
    o["needs_clarification_count"] = needsClarificationCount;
    o["clarified_count"] = clarifiedCount;
    o["scored_count"] = scoredCount;
    o["unscored_count"] = unscoredCount;
    o["flagged_uncertain_count"] = flaggedUncertainCount;
    return o;
}

StatsRecord StatsRecord::fromJson(const boost::json::object& o) {
    auto count = [&](const char* key) -> std::int64_t {
        const auto* v = o.if_contains(key);
        // A missing key and a value not held as a signed integer end the same way, with the key
        // named in the message.
        if (!v || !v->is_int64()) {
            throw std::invalid_argument(std::string("Stats record: ") + key);
        }
        return v->get_int64();
    };
    StatsRecord s;
    s.totalDrafts = count("total_drafts");
    s.totalPackages = count("total_packages");
    s.needsClarificationCount = count("needs_clarification_count");
    s.clarifiedCount = count("clarified_count");
    s.scoredCount = count("scored_count");
    s.unscoredCount = count("unscored_count");
    s.flaggedUncertainCount = count("flagged_uncertain_count");
    return s;
}

StatsRecord computeStats(IdeaCatalogue& catalogue,
                         const std::filesystem::path& needClarificationFile,
                         const std::filesystem::path& clarifiedFile) {
    // One counts() result serves the total, scored and uncertain figures, so they belong together.
    const auto drafts = catalogue.drafts().counts();
    StatsRecord s;
    s.totalDrafts = drafts.total;
    s.totalPackages = catalogue.packages().counts().total;
    s.needsClarificationCount =
        static_cast<std::int64_t>(getClarificationItems(needClarificationFile).size());
    s.clarifiedCount = clarifiedCount(clarifiedFile);
    s.scoredCount = drafts.scored;
    // Scored and unscored add up to the total: 10 drafts with 4 scored leave 6.
    s.unscoredCount = drafts.total - drafts.scored;
    s.flaggedUncertainCount = drafts.uncertain;
    return s;
}

}  // namespace zephra::ideas
