/*
 * Answers job requests by passing them to the server's JobQueue and turning its records into JSON.
 * The get and retry handlers take the id from the first path parameter through parseJobId and
 * answer 400 when it is no number, before the queue is looked at. The queue pointer may be null,
 * and each handler treats that in its own way: list gives an empty array, get a 404 and retry a
 * 503.
 */
#include "server/job_routes.h"

#include <charconv>
#include <optional>

#include "core/errors.h"
#include "jobs/job_queue.h"
#include "server/zephra_server.h"

namespace zephra::job_routes {

namespace json = boost::json;

namespace {

// A decimal integer with an optional sign; nothing for anything else.
std::optional<std::int64_t> parseJobId(std::string_view encoded) {
    auto decoded = http::percentDecode(encoded);
    if (!decoded || decoded->empty()) return std::nullopt;
    std::string_view text = *decoded;
    // std::from_chars takes a minus sign but no plus, so one leading plus is dropped here: "+12"
    // gives 12, while "++12" is refused below.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Both tests are needed: "12abc" parses as 12 but stops at the a, and a number too big for 64
    // bits sets ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

}  // namespace

boost::asio::awaitable<http::Response> list(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    json::array jobs;
    if (JobQueue* queue = server.jobQueue()) {
        for (const auto& job : queue->getJobs()) jobs.push_back(job.toJson());
    }
    co_return http::jsonResponse(jobs);
}

boost::asio::awaitable<http::Response> get(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto id = parseJobId(request.params.at(0));
    if (!id) co_return http::errorResponse(400, "Invalid job ID");
    JobQueue* queue = server.jobQueue();
    std::optional<JobRecord> job;
    if (queue) job = queue->getJob(*id);
    if (!job) co_return http::errorResponse(404, "Job not found");
    co_return http::jsonResponse(job->toJson());
}

boost::asio::awaitable<http::Response> retry(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    http::Request& request = ctx.request;
    const auto id = parseJobId(request.params.at(0));
    if (!id) co_return http::errorResponse(400, "Invalid job ID");
    JobQueue* queue = server.jobQueue();
    if (!queue) co_return http::errorResponse(503, "Job queue not available");
    std::int64_t newId = 0;
    try {
        newId = queue->retryJob(*id);
    } catch (const std::exception& e) {
        // Tested first, since the other failures caught here all become a 400 with their text.
        if (isDiskFull(e)) co_return http::errorResponse(507, http::kDiskFull);
        co_return http::errorResponse(400, failureText(e));
    }
    json::object answer;
    answer["status"] = "retried";
    answer["old_job_id"] = *id;
    answer["new_job_id"] = newId;
    co_return http::jsonResponse(answer);
}

}  // namespace zephra::job_routes
