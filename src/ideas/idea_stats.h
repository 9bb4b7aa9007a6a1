// The stats record of the dashboards: counts of drafts, packages and clarification items.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>

#include "ideas/idea_catalogue.h"

namespace zephra::ideas {

struct StatsRecord {
    std::int64_t totalDrafts = 0;
    std::int64_t totalPackages = 0;
    std::int64_t needsClarificationCount = 0;
    std::int64_t clarifiedCount = 0;
    std::int64_t scoredCount = 0;
    std::int64_t unscoredCount = 0;
    std::int64_t flaggedUncertainCount = 0;

    boost::json::object toJson() const;
    // Reads the form toJson writes; throws std::invalid_argument on a missing or mistyped key.
    static StatsRecord fromJson(const boost::json::object& object);
    bool operator==(const StatsRecord&) const = default;
};

StatsRecord computeStats(IdeaCatalogue& catalogue,
                         const std::filesystem::path& needClarificationFile,
                         const std::filesystem::path& clarifiedFile);

}  // namespace zephra::ideas
