// The one table through which the worker runs jobs: a processor per job type, receiving the queue
// (for the configuration, the data directory and the tools), the idea and the job's params, and
// returning the result object or throwing the failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>

namespace zephra {

class JobQueue;

using JobProcessor = std::function<boost::asio::awaitable<boost::json::object>(
    JobQueue& queue, const std::string& idea, const boost::json::object& params)>;

using ProcessorTable = std::map<std::string, JobProcessor, std::less<>>;

// The processors of the pipeline's job types, keyed by type.
ProcessorTable builtInProcessors();

}  // namespace zephra
