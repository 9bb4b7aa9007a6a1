// The job routes: the newest jobs, one job, and retrying a failed job.
#pragma once

#include "server/server_route.h"

namespace zephra::job_routes {

// GET /api/jobs: the 50 newest job records, newest first; [] without a job queue.
boost::asio::awaitable<http::Response> list(ZephraServer& server, http::Request& request);
// GET /api/jobs/<id>: one job record.
boost::asio::awaitable<http::Response> get(ZephraServer& server, http::Request& request);
// POST /api/jobs/<id>/retry: {"status": "retried", "old_job_id", "new_job_id"}.
boost::asio::awaitable<http::Response> retry(ZephraServer& server, http::Request& request);

}  // namespace zephra::job_routes
