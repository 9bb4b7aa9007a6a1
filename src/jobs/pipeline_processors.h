// The processors of the media pipeline's six job types. Each takes the queue (configuration, data
// directory, tool wrappers), the idea and the job's params, writes into the idea's media folder
// and returns the small result object the queue stores and chains on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "jobs/job_processors.h"

namespace zephra {

class JobQueue;

boost::asio::awaitable<boost::json::object> _procDownload(JobQueue& queue, const std::string& idea,
                                                          const boost::json::object& params);
boost::asio::awaitable<boost::json::object> _procExtractAudio(JobQueue& queue,
                                                              const std::string& idea,
                                                              const boost::json::object& params);
boost::asio::awaitable<boost::json::object> _procThumbnail(JobQueue& queue, const std::string& idea,
                                                           const boost::json::object& params);
boost::asio::awaitable<boost::json::object> _procTranscribe(JobQueue& queue,
                                                            const std::string& idea,
                                                            const boost::json::object& params);
boost::asio::awaitable<boost::json::object> _procAutoTag(JobQueue& queue, const std::string& idea,
                                                         const boost::json::object& params);
boost::asio::awaitable<boost::json::object> _procSummarize(JobQueue& queue, const std::string& idea,
                                                           const boost::json::object& params);

// Shared steps of the processors: a text parameter (missing, not text, or empty unless allowed:
// "Missing '{key}'"), and a program from the resolver ("{name} not found (not in PATH or
// bundled)").
std::string requiredParam(const boost::json::object& params, std::string_view key, bool allowEmpty);
std::string requiredTool(JobQueue& queue, const std::string& name);
// The media processors' input: the "source" parameter, which must name an existing file ("Source
// not found"), and the idea's media subfolder for the output, created when missing.
struct SourceAndFolder {
    std::string source;
    std::filesystem::path folder;
};
SourceAndFolder sourceAndFolder(JobQueue& queue, const std::string& idea,
                                const boost::json::object& params, std::string_view subfolder);
// A line of the processors' log module, "media_worker".
void workerLog(const std::string& message);

// Adds the six rows to the processor table.
void addPipelineProcessors(ProcessorTable& table);

}  // namespace zephra
