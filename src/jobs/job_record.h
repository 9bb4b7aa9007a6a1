// One row of the jobs table as clients receive it: every column in column order, params and
// result as the stored JSON text (not nested objects), absent values as null; "details" (added
// to older databases) comes last.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/job_types.h"

namespace SQLite {
class Statement;
}

namespace zephra {

struct JobRecord {
    std::int64_t id = 0;
    std::string type;
    std::string idea;
    std::optional<std::string> status;
    std::optional<std::string> params;
    std::optional<std::string> result;
    std::optional<std::string> error;
    std::optional<std::string> createdAt;
    std::optional<std::string> startedAt;
    std::optional<std::string> completedAt;
    // What the tools printed when the job failed (error holds the one-sentence message).
    std::optional<std::string> details;

    // Reads the current row of a "SELECT * FROM jobs ..." statement.
    static JobRecord fromRow(SQLite::Statement& row);
    static JobRecord fromJson(const boost::json::object& o);
    boost::json::object toJson() const;

    // The type when the pipeline knows it.
    std::optional<JobType> knownType() const { return jobTypeFromText(type); }

    // The params as an object: empty when null, else the decoded JSON object.
    boost::json::object paramsObject() const;
};

}  // namespace zephra
