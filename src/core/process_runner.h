// Runs external programs without a shell: an argument vector, standard output and error collected
// as text, the exit code returned. The asynchronous form waits on the server loop; the synchronous
// form serves short probes such as `which`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zephra {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Finds a program by name in PATH; a name with a "/" is taken as a path. Empty when not found.
std::string findExecutable(const std::string& program);

// Starts program with args, collects both output streams and waits for it to end. Throws
// std::runtime_error when the program cannot be started.
boost::asio::awaitable<ProcessResult> runProcess(const std::string& program,
                                                 const std::vector<std::string>& args);
ProcessResult runProcessSync(const std::string& program, const std::vector<std::string>& args);

// A program left running in the background, its output discarded, until it is killed (or this
// object goes away).
class BackgroundProcess {
  public:
    // Throws std::runtime_error when the program cannot be started.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return pid_; }
    // Sends SIGTERM and reaps the process.
    void kill();

  private:
    int pid_ = -1;
};

}  // namespace zephra
