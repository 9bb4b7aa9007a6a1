/*
 * Runs the server binary as a child process and talks to it over HTTP. The constructors settle the
 * application directory and hand over to launch, which writes the configuration, sends the output
 * to a file and polls that file for the banner to learn the port. Requests go to that port with
 * the token read back from the configuration file. pid_ ties the rest together: it is positive
 * until the child is reaped and -1 afterwards, which makes a second stop or kill do nothing.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/json_util.h"

extern char** environ;

namespace zephra::test {

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(Options options) {
    appDir_ = temp_.path() / "app";
    launch(options);
}

ServerProcess::ServerProcess(const std::filesystem::path& appDir, Options options) {
    appDir_ = appDir;
    launch(options);
}

void ServerProcess::launch(const Options& options) {
    std::filesystem::create_directories(appDir_);
    if (!options.configJson.empty()) {
        std::ofstream(appDir_ / "zephrahold_config.json") << options.configJson;
    }
    // The console file lives in the temporary folder even when the caller owns the application
    // directory, so that directory is not littered by it.
    consoleFile_ = temp_.path() / "console.txt";

    std::vector<std::string> args = {
        ZEPHRA_SERVER_BINARY,         "--app-dir", appDir_.string(), "--port",
        std::to_string(options.port), "--bind",    "127.0.0.1"};
    for (const auto& a : options.extraArgs) args.push_back(a);
    // The prefix goes in front, so with {"unshare", "-n", "--"} args[0] is "unshare" and the
    // server path becomes its argument.
    args.insert(args.begin(), options.commandPrefix.begin(), options.commandPrefix.end());
    // argv holds pointers into the strings of args, so args must not change from here until the
    // spawn. envStore and envp below work the same way.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& e : options.env) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, consoleFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: standard output is already the file here, so
    // standard error joins it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The p variant searches PATH, which lets a prefix name a bare program such as unshare.
    int rc = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    // Without the wait port_ stays 0, so such a test works with console() and waitForExit() rather
    // than requests.
    if (!options.waitForBanner) return;

    static const std::regex banner(R"(running on port (\d+))");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        // The match refers to positions inside this string, so it needs a name that outlives m;
        // the same snapshot serves the error message.
        std::string text = console();
        if (std::regex_search(text, m, banner)) {
            port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The successful waitpid has reaped the child, so its number may be reused and must
            // not be signalled again.
            pid_ = -1;
            throw std::runtime_error("server exited during start:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("server did not print its banner:\n" + console());
}

// The body runs before the members are destroyed, so the server is stopped before temp_ removes
// its folder.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) stop();
}

// Reads the file anew on each call, so a token changed on disk is picked up; a missing key throws
// from at().
std::string ServerProcess::token() const {
    std::ifstream in(appDir_ / "zephrahold_config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = parseJson(ss.str());
    return std::string(v.at("server").at("auth_token").as_string());
}

// The call is taken by value, so adding the header leaves the caller's copy alone.
HttpAnswer ServerProcess::request(HttpCall call, bool withToken) const {
    if (withToken) call.headers.emplace_back("Authorization", "Bearer " + token());
    return httpRequest(port_, call);
}

HttpAnswer ServerProcess::get(const std::string& target, bool withToken) const {
    return request(HttpCall{"GET", target, "", {}}, withToken);
}

HttpAnswer ServerProcess::post(const std::string& target, const std::string& body,
                               bool withToken) const {
    return request(HttpCall{"POST", target, body, {{"Content-Type", "application/json"}}},
                   withToken);
}

int ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return waitForExit();
}

void ServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int ServerProcess::waitForExit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // With WNOHANG, 0 means the child is still running; its pid or an error ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // A death by signal follows the shell convention: SIGKILL, number 9, gives 137, which sets it
    // apart from an ordinary small exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ServerProcess::console() const {
    std::ifstream in(consoleFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace zephra::test
