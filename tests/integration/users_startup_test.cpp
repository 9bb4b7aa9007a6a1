// The users service in the server's start-up: the first administrator from the configuration, and
// a server whose users store cannot open serving everything else without the users routes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "users_test_support.h"

using namespace zephra::test;
namespace fs = std::filesystem;

namespace {

// Copies the whole file through its stream buffer, line breaks included, so the result can be
// compared with the exact bytes a test wrote. A path that cannot be opened gives an empty string,
// not an exception.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Stops the server as one of its steps, so it has to be the last use of that process. The two
// methods are refused differently: an unknown GET answers a JSON error, an unknown POST the plain
// text "Route not found". The false argument leaves out the server's token, which is why
// /api/tools answers 200 without it and 401 with it.
void expectServesAllButUsers(ServerProcess& server) {
    auto list = server.get("/api/users", false);
    EXPECT_EQ(list.status, 404u);
    EXPECT_EQ(list.body, R"({"error":"Not found"})");
    for (const char* target : {"/api/users", "/api/auth/login", "/api/groups", "/api/comments"}) {
        auto post = server.post(target, "{}", false);
        EXPECT_EQ(post.status, 404u) << target;
        EXPECT_EQ(post.body, "Route not found") << target;
    }
    EXPECT_EQ(server.get("/api/ping", false).status, 200u);
    EXPECT_EQ(server.get("/api/tools").status, 200u);
    EXPECT_EQ(server.get("/api/tools", false).status, 401u);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.console().find("\nZephrahold stopped."), std::string::npos);
}

}  // namespace

TEST(UsersStartup, TheFirstAdministratorComesFromTheConfigurationOnce) {
    TempDir dir;
    // Both processes of this test are given this directory, so the second one finds the users.db
    // and configuration file the first one left.
    const fs::path app = dir.path() / "app";
    {
        ServerProcess server(app, usersServerOptions());
        EXPECT_NE(server.console().find("  [OK] Users service\n"), std::string::npos)
            << server.console();
        EXPECT_EQ(server.console().find(kAdminPassword), std::string::npos);
        // The mask 0777 drops the file type bits from st_mode and leaves the permissions; 0600
        // means only the owner may read or write the store.
        struct stat st {};
        ASSERT_EQ(::stat((app / "users.db").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600);
        EXPECT_NO_THROW(UsersApi(server).login("admin", kAdminPassword));
        // The password is not kept in the configuration file once the administrator exists.
        const std::string config = readText(app / "zephrahold_config.json");
        EXPECT_EQ(config.find(kAdminPassword), std::string::npos) << config;
        // The first process has to end before the next one opens the same store.
        EXPECT_EQ(server.stop(), 0);
    }
    // A later start needs no password: the account is in the store.
    ServerProcess again(app, {});
    EXPECT_NE(again.console().find("  [OK] Users service\n"), std::string::npos);
    UsersApi api(again);
    const std::string admin = api.login("admin", kAdminPassword);
    auto users = api.get("/api/users", admin);
    // One account after two starts shows that the second start did not create the administrator
    // again.
    EXPECT_EQ(users.at("users").as_array().size(), 1u);
}

TEST(UsersStartup, WithoutAnInitialPasswordTheServerRunsWithoutUsersRoutes) {
    ServerProcess server;
    // A first start is no failure: the line says users are off and how to turn them on.
    EXPECT_NE(server.console().find(
                  "  [..] Users are off until the first administrator is created: choose the "
                  "admin password on the dashboard's Team page (or set "
                  "users.initial_admin_password)\n"),
              std::string::npos)
        << server.console();
    EXPECT_EQ(server.console().find("Users service init failed"), std::string::npos);
    expectServesAllButUsers(server);
}

TEST(UsersStartup, AStoreThatCannotOpenLeavesTheRestOfTheServerWorking) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    // 8192 bytes of one letter stand where the store should be, so opening it fails although the
    // file exists and is readable.
    const std::string garbage(8192, 'z');
    dir.write("app/users.db", garbage);
    ServerProcess server(app, usersServerOptions());
    EXPECT_NE(server.console().find("  [--] Users service init failed: "), std::string::npos)
        << server.console();
    expectServesAllButUsers(server);
    EXPECT_EQ(readText(app / "users.db"), garbage) << "a file that is no database is left alone";
}
