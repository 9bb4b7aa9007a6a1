// Discovery with a real Avahi daemon: a server inside a private network and mount namespace
// (its own veth pair, D-Bus system bus and avahi-daemon; see discovery_netns.sh) finds itself, a
// second server and an instance where nothing answers. Skipped, with the reason, where the
// machine lacks the tools or the rights to build that namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/json_util.h"
#include "core/process_runner.h"

using namespace zephra;
namespace json = boost::json;

TEST(SyncDiscovery, FindsTheServersAdvertisedThroughAvahi) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    for (const char* tool : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse",
                             "avahi-publish-service", "curl"}) {
        if (findExecutable(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    const ProcessResult run =
        runProcessSync("unshare", {"-n", "-m", "--propagation", "private",
                                   ZEPHRA_SOURCE_DIR "/tests/integration/discovery_netns.sh",
                                   ZEPHRA_SERVER_BINARY});
    if (run.out.find("SETUP-FAILED") != std::string::npos) GTEST_SKIP() << run.out;
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CONSOLE-A: 1"), std::string::npos) << "the server advertised itself";

    const std::string last = run.out.substr(run.out.find('{'));
    const json::array found = parseJson(last).at("discovered").as_array();
    std::map<std::string, json::object> byName;
    for (const auto& row : found) {
        byName[std::string(row.at("name").as_string())] = row.as_object();
    }
    ASSERT_EQ(byName.size(), 3u) << last;
    struct Expected {
        const char* name;
        int port;
        bool answers;
    } expected[] = {{"Zephrahold", 18004, true},  // this server's own instance is listed too
                    {"Zephrahold on B", 18005, true},
                    {"Silent One", 18009, false}};
    for (const auto& e : expected) {
        ASSERT_TRUE(byName.contains(e.name)) << e.name << ": " << last;
        const json::object& row = byName[e.name];
        EXPECT_EQ(row.at("port"), json::value(e.port)) << e.name;
        EXPECT_FALSE(row.at("host").as_string().empty()) << e.name;
        EXPECT_FALSE(row.at("host").as_string().ends_with(".")) << e.name;
        if (e.answers) {
            ASSERT_TRUE(row.at("info").is_object()) << e.name << " gave no answer: " << last;
            EXPECT_EQ(row.at("info").at("version"), json::value("3.0.7")) << e.name;
        } else {
            EXPECT_TRUE(row.at("info").is_null()) << e.name;
        }
    }
}
