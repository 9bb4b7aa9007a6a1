#include "core/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/process/v2/environment.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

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

// Both ends of a pipe, closed on close-on-exec so no other child inherits them.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeWrite() {
        ::close(write);
        write = -1;
    }
    int releaseRead() { return std::exchange(read, -1); }
};

// A started child: killed and reaped when it is left before it ended (the waiting coroutine
// destroyed, a read failing), so no process outlives its job and no zombie stays.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        reap();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the ended child; its exit code, or the number of the signal that ended it.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return WTERMSIG(status);
        return status;
    }

  private:
    pid_t pid_;
};

// posix_spawn, not fork: the child shares the server's memory until it runs the program, so
// nothing is copied, and the event loop's thousands of sockets are not registered again in a
// child that only calls exec (what a fork-based launcher does for the loop's sake). The child
// gets /dev/null as input and the given outputs (/dev/null when -1), no descriptor of the server
// beyond those three (sockets are not opened close-on-exec: a child holding a client connection
// or the listening socket would keep them open after the server closed them), no blocked
// signals and SIGPIPE back at its default (the server ignores it).
pid_t spawn(const std::string& exe, const std::vector<std::string>& args, int out, int err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (const auto& [fd, target] :
         {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
        if (fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::strerror(rc));
    return pid;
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
    Pipe outPipe;
    Pipe errPipe;
    std::unique_ptr<Child> child;
    try {
        child = std::make_unique<Child>(spawn(exe, args, outPipe.write, errPipe.write));
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to start process '" + program + "': " + e.what());
    }
    outPipe.closeWrite();
    errPipe.closeWrite();
    // The end is told by a descriptor of the process (readable once it has ended), watched by
    // the loop like a socket. Kernels before 5.3 have none: there the end of both outputs is
    // taken as the end of the process, which is then reaped at once.
    std::optional<asio::posix::stream_descriptor> ended;
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)); fd >= 0)
        ended.emplace(executor, fd);
    asio::readable_pipe out(executor, outPipe.releaseRead());
    asio::readable_pipe err(executor, errPipe.releaseRead());
    ProcessResult result;
    co_await (drain(out, result.out) && drain(err, result.err));
    if (ended) {
        boost::system::error_code ec;
        co_await ended->async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
        // A wait that did not end with the process (cancelled): it is killed on the way out.
        if (ec) throw boost::system::system_error(ec);
    }
    result.exitCode = child->reap();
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
    try {
        pid_ = spawn(exe, args, -1, -1);
    } catch (const std::exception& e) {
        throw std::runtime_error(program + ": " + e.what());
    }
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
