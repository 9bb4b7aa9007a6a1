// The announcements of the job queue, one per change of a job, with their members in order:
// enqueued (job_id, type, idea), running (job_id), done (job_id, result), failed (job_id, error).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zephra {

// One announcement: its members, and their compact JSON made once for all its listeners.
struct JobEventData {
    boost::json::object body;
    std::string json;
};
using JobEvent = std::shared_ptr<const JobEventData>;

JobEvent enqueuedEvent(std::int64_t id, std::string_view type, std::string_view idea);
JobEvent runningEvent(std::int64_t id);
JobEvent doneEvent(std::int64_t id, const boost::json::object& result);
JobEvent failedEvent(std::int64_t id, std::string_view error);

}  // namespace zephra
