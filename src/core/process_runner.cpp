#include "core/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zephra {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

std::string findExecutable(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : "";
    try {
        auto found = bp::environment::find_executable(program);
        return found.string();
    } catch (const std::exception&) {
        return "";
    }
}

namespace {

asio::awaitable<void> drain(asio::readable_pipe& pipe, std::string& into) {
    char buf[65536];
    for (;;) {
        auto [ec, n] =
            co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        into.append(buf, n);
        if (ec) co_return;
    }
}

}  // namespace

asio::awaitable<ProcessResult> runProcess(const std::string& program,
                                          const std::vector<std::string>& args) {
    auto executor = co_await asio::this_coro::executor;
    const std::string exe = findExecutable(program);
    if (exe.empty()) {
        throw std::runtime_error("Failed to start process '" + program +
                                 "': No such file or directory");
    }
    asio::readable_pipe out(executor);
    asio::readable_pipe err(executor);
    ProcessResult result;
    std::unique_ptr<bp::process> proc;
    try {
        proc = std::make_unique<bp::process>(executor, exe, args,
                                             bp::process_stdio{nullptr, out, err});
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to start process '" + program + "': " + e.what());
    }
    co_await (drain(out, result.out) && drain(err, result.err));
    result.exitCode = co_await proc->async_wait(asio::use_awaitable);
    co_return result;
}

ProcessResult runProcessSync(const std::string& program, const std::vector<std::string>& args) {
    asio::io_context io;
    auto future = asio::co_spawn(io, runProcess(program, args), asio::use_future);
    io.run();
    return future.get();
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args) {
    const std::string exe = findExecutable(program);
    if (exe.empty()) throw std::runtime_error(program + ": No such file or directory");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(program + ": " + std::strerror(rc));
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

void BackgroundProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace zephra
