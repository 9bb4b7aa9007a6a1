// The job routes: the newest jobs, one job, and retrying a failed job.
#pragma once

#include "server/server_route.h"

namespace zephra::job_routes {

// GET /api/jobs: the 50 newest job records, newest first; [] without a job queue.
boost::asio::awaitable<http::Response> list(RouteContext ctx);
// GET /api/jobs/<id>: one job record.
boost::asio::awaitable<http::Response> get(RouteContext ctx);
// POST /api/jobs/<id>/retry: {"status": "retried", "old_job_id", "new_job_id"}.
boost::asio::awaitable<http::Response> retry(RouteContext ctx);

}  // namespace zephra::job_routes
