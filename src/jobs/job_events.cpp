#include "jobs/job_events.h"

namespace zephra {

namespace json = boost::json;

namespace {
json::object base(std::string_view event, std::int64_t id) {
    json::object o;
    o["event"] = event;
    o["job_id"] = id;
    return o;
}
}  // namespace

JobEvent enqueuedEvent(std::int64_t id, std::string_view type, std::string_view idea) {
    auto o = base("enqueued", id);
    o["type"] = type;
    o["idea"] = idea;
    return std::make_shared<const json::object>(std::move(o));
}

JobEvent runningEvent(std::int64_t id) {
    return std::make_shared<const json::object>(base("running", id));
}

JobEvent doneEvent(std::int64_t id, const json::object& result) {
    auto o = base("done", id);
    o["result"] = result;
    return std::make_shared<const json::object>(std::move(o));
}

JobEvent failedEvent(std::int64_t id, std::string_view error) {
    auto o = base("failed", id);
    o["error"] = error;
    return std::make_shared<const json::object>(std::move(o));
}

}  // namespace zephra
