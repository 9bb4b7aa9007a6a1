// External programs: exit codes and both outputs, a program that is not there, what a child
// inherits from the server (no descriptor beyond the standard three, SIGPIPE at its default),
// and no child left behind when its waiting coroutine goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/process_runner.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zephra::BackgroundProcess;
using zephra::ProcessResult;
using zephra::runProcess;

namespace {

ProcessResult run(asio::io_context& io, const std::string& program,
                  const std::vector<std::string>& args) {
    auto future = asio::co_spawn(io, runProcess(program, args), asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

std::set<std::string> descriptorsOf(int pid) {
    std::set<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool running(int pid) {
    return ::kill(pid, 0) == 0;
}

}  // namespace

TEST(ProcessRunner, ExitCodesAndBothOutputs) {
    struct Case {
        const char* script;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"echo out; echo err >&2", 0, "out\n", "err\n"},
        {"printf 'a\\nb'; exit 3", 3, "a\nb", ""},
        // Ended by a signal: its number.
        {"kill -TERM $$", SIGTERM, "", ""},
        // Output larger than a pipe holds is read while the program runs.
        {"head -c 300000 /dev/zero | tr '\\0' x", 0, std::string(300000, 'x'), ""},
    };
    asio::io_context io;
    for (const Case& c : cases) {
        const ProcessResult r = run(io, "sh", {"-c", c.script});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
    try {
        run(io, "no-such-program-here", {});
        FAIL() << "a missing program started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to start process 'no-such-program-here': No such file or directory");
    }
}

TEST(ProcessRunner, AChildInheritsNoSocketAndGetsSigpipeBack) {
    // The server ignores SIGPIPE and its sockets are not close-on-exec: a child holding the
    // listening socket would keep the port taken after the server ended.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string socketFd = std::to_string(listener.native_handle());

    const ProcessResult fds = run(io, "sh", {"-c", "ls /proc/$$/fd"});
    EXPECT_EQ(fds.out.find(socketFd + "\n"), std::string::npos) << fds.out;
    EXPECT_EQ(run(io, "sh", {"-c", "kill -PIPE $$"}).exitCode, SIGPIPE);

    BackgroundProcess sleeper("sleep", {"30"});
    EXPECT_EQ(descriptorsOf(sleeper.pid()), (std::set<std::string>{"0", "1", "2"}));
    sleeper.kill();
    ::signal(SIGPIPE, previous);
}

TEST(ProcessRunner, AChildIsKilledWhenItsWaitIsAbandoned) {
    const std::filesystem::path pidFile = std::filesystem::temp_directory_path() /
                                          ("process-runner-" + std::to_string(::getpid()) + ".pid");
    std::filesystem::remove(pidFile);
    int pid = -1;
    {
        asio::io_context io;
        const std::string script = "echo $$ > '" + pidFile.string() + ".tmp' && mv '" +
                                   pidFile.string() + ".tmp' '" + pidFile.string() +
                                   "' && exec sleep 30";
        const std::vector<std::string> args{"-c", script};
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { co_await runProcess("sh", args); },
            asio::detached);
        // Run until the child has told its pid, then leave the coroutine suspended.
        for (int i = 0; i < 500 && pid < 0; ++i) {
            io.run_for(20ms);
            std::ifstream in(pidFile);
            if (!(in >> pid)) pid = -1;
        }
        ASSERT_GT(pid, 0) << "the child did not start";
        EXPECT_TRUE(running(pid));
    }  // the io_context and the suspended coroutine go away here
    std::filesystem::remove(pidFile);
    EXPECT_FALSE(running(pid)) << "the child outlived its wait";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the child was not reaped";
}
