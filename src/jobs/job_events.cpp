/*
 * Builds each announcement in steps: base() sets the event name and job id, the event function
 * adds its own members, and made() freezes the object together with its JSON text. Listeners then
 * share one constant copy through the pointer.
 */
#include "jobs/job_events.h"

#include "core/json_util.h"

namespace zephra {

namespace json = boost::json;

namespace {
json::object base(std::string_view event, std::int64_t id) {
    json::object o;
    o["event"] = event;
    o["job_id"] = id;
    return o;
}

JobEvent made(json::object body) {
    // The text must be made before body is moved from.
    std::string text = toJson(body);
    return std::make_shared<const JobEventData>(JobEventData{std::move(body), std::move(text)});
}
}  // namespace

JobEvent enqueuedEvent(std::int64_t id, std::string_view type, std::string_view idea) {
    auto o = base("enqueued", id);
    o["type"] = type;
    o["idea"] = idea;
    return made(std::move(o));
}

JobEvent runningEvent(std::int64_t id) {
    return made(base("running", id));
}

JobEvent doneEvent(std::int64_t id, const json::object& result) {
    auto o = base("done", id);
    o["result"] = result;
    return made(std::move(o));
}

JobEvent failedEvent(std::int64_t id, std::string_view error) {
    auto o = base("failed", id);
    o["error"] = error;
    return made(std::move(o));
}

}  // namespace zephra
