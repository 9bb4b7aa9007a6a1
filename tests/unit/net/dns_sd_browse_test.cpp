// Discovery: reading avahi-browse's parsable output, and a whole browse with a stand-in
// avahi-browse program on PATH and real /api/ping answers from a loopback server.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "net/dns_sd_browse.h"
#include "net/http_client.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::net::parseAvahiBrowse;
using zephra::net::ResolvedService;
namespace fs = std::filesystem;

namespace {

// Both the parser and the browse are given this type, but the sample records below spell it out
// themselves, so a change here needs the same change in each of them.
constexpr const char* kType = "_zephrahold._tcp";

// Outcome of one browse: the services it returned and the log lines written while it ran, so a
// test can check that a failure was reported or that nothing was.
struct Browse {
    std::vector<net::DiscoveredService> found;
    std::vector<std::string> lines;
};

// Runs browseServices to its end on an event loop of its own, with the log diverted into the
// result. The programs it starts are looked up through PATH, so a test sets PATH before calling
// this.
Browse browse() {
    Browse result;
    // Guards result.lines in case log lines arrive from more than one thread.
    std::mutex m;
    setLogSink([&](LogStream, std::string_view line) {
        std::lock_guard lock(m);
        result.lines.emplace_back(line);
    });
    boost::asio::io_context io;
    HttpClient http(io.get_executor(), "discovery-test");
    // This only queues the coroutine. Nothing happens until io.run(), and get() before that would
    // block forever, because this same thread has to drive the loop.
    auto future = boost::asio::co_spawn(
        io, net::browseServices(http, kType, std::chrono::seconds(3)), boost::asio::use_future);
    io.run();
    result.found = future.get();
    // The sink refers to result and m, which end with this function; a later log line would
    // otherwise write into dead objects.
    setLogSink({});
    return result;
}

// A folder holding an executable avahi-browse that prints `out` and exits with `code`.
void fakeAvahiBrowse(const test::TempDir& dir, const std::string& out, int code,
                     const std::string& err = "") {
    // The text lands between single quotes in the shell script, so neither out nor err may contain
    // one. Passing it as an argument to '%s' keeps backslashes and percent signs as they are,
    // which the escaped service names depend on.
    const fs::path script = dir.write(
        "avahi-browse", fmt::format("#!/bin/sh\nprintf '%s' '{}'\nprintf '%s' '{}' >&2\nexit {}\n",
                                    out, err, code));
    // A script without the execute bit could not be started from PATH.
    fs::permissions(script, fs::perms::owner_all);
}

}  // namespace

TEST(DnsSdBrowse, ParsesResolvedLinesOfTheServiceType) {
    // Eight lines go in and three services come out. The "+" and "-" lines carry no resolved
    // address, Printer has another type, Short stops before its address, and the two studio.local
    // records merge into one service. Escapes are a backslash with three decimal digits, so \032
    // is character 32, a space, or a backslash before the literal character. The trailing dot of
    // "nas.local." is dropped.
    const std::string output =
        "+;eth0;IPv4;Zephrahold;_zephrahold._tcp;local\n"
        "=;eth0;IPv6;Zephrahold;_zephrahold._tcp;local;studio.local;fe80::1;8004;\n"
        "=;eth0;IPv4;Zephrahold;_zephrahold._tcp;local;studio.local;192.168.1.5;8004;\n"
        "=;eth0;IPv4;Zephrahold\\032on\\032the\\032NAS;_zephrahold._tcp;local;nas.local.;"
        "192.168.1.9;9000;\"txt\"\n"
        "=;eth0;IPv4;Dots\\.and\\\\slash;_zephrahold._tcp;local;d.local;10.0.0.2;port;\n"
        "=;eth0;IPv4;Printer;_ipp._tcp;local;printer.local;192.168.1.7;631;\n"
        "=;eth0;IPv4;Short;_zephrahold._tcp;local;short.local\n"
        "-;eth0;IPv4;Gone;_zephrahold._tcp;local\n";
    const auto found = parseAvahiBrowse(output, kType);
    // Must stop the test on a mismatch, since the loop below uses the index of found to read the
    // three entries of expected.
    ASSERT_EQ(found.size(), 3u);
    struct Expected {
        const char* name;
        const char* host;
        const char* address;
        int port;
        std::vector<std::string> addresses;
    } expected[] = {
        // the IPv4 address first; the link-local one keeps its interface as zone
        {"Zephrahold", "studio.local", "192.168.1.5", 8004, {"192.168.1.5", "fe80::1%eth0"}},
        {"Zephrahold on the NAS", "nas.local", "192.168.1.9", 9000, {"192.168.1.9"}},
        {"Dots.and\\slash", "d.local", "10.0.0.2", 8004, {"10.0.0.2"}},  // port does not parse
    };
    // Comparing by index also fixes the order: services come in the order in which their first
    // record appeared.
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, expected[i].name);
        EXPECT_EQ(found[i].host, expected[i].host);
        EXPECT_EQ(found[i].address, expected[i].address);
        EXPECT_EQ(found[i].port, expected[i].port);
        EXPECT_EQ(found[i].addresses, expected[i].addresses) << expected[i].name;
    }
    EXPECT_TRUE(parseAvahiBrowse("", kType).empty());
}

TEST(DnsSdBrowse, ResolvesAndPingsEveryInstance) {
    test::LoopbackHttpServer instance;
    instance.serve("/api/ping", R"({"status":"ok","version":"3.0.7"})");
    test::TempDir bin;
    // Up points at the running server, Down at port 1, where the test expects no answer.
    fakeAvahiBrowse(bin,
                    fmt::format("=;lo;IPv4;Up;_zephrahold._tcp;local;up.local;127.0.0.1;{};\n"
                                "=;lo;IPv4;Down;_zephrahold._tcp;local;down.local;127.0.0.1;1;\n",
                                instance.port()),
                    0);
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    const Browse b = browse();
    ASSERT_EQ(b.found.size(), 2u);
    const auto up = b.found[0].toJson();
    EXPECT_EQ(up.at("name"), "Up");
    EXPECT_EQ(up.at("host"), "up.local");
    EXPECT_EQ(up.at("port"), instance.port());
    EXPECT_EQ(up.at("info"), (boost::json::object{{"status", "ok"}, {"version", "3.0.7"}}));
    // A silent instance stays in the list with a null info, and the empty log checked below shows
    // that this does not count as a discovery error.
    EXPECT_TRUE(b.found[1].toJson().at("info").is_null()) << "no answer from the second";
    EXPECT_EQ(instance.requestsTo("/api/ping").size(), 1u);
    EXPECT_TRUE(b.lines.empty());
}

// An instance resolved to several addresses is asked at each in turn; the list shows the one
// that answered. (Found as a fault: a server resolved to its unreachable IPv6 link-local
// address first was listed as not answering.)
TEST(DnsSdBrowse, AnInstanceIsAskedAtEachAddressUntilOneAnswers) {
    test::LoopbackHttpServer instance;
    instance.serve("/api/ping", R"({"status":"ok","version":"3.0.7"})");
    test::TempDir bin;
    fakeAvahiBrowse(bin,
                    fmt::format("=;lo;IPv6;Up;_zephrahold._tcp;local;up.local;fe80::1;{0};\n"
                                "=;lo;IPv4;Up;_zephrahold._tcp;local;up.local;127.0.0.2;{0};\n"
                                "=;lo;IPv4;Up;_zephrahold._tcp;local;up.local;127.0.0.1;{0};\n",
                                instance.port()),
                    0);
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    const Browse b = browse();
    ASSERT_EQ(b.found.size(), 1u);
    const auto up = b.found[0].toJson();
    EXPECT_EQ(up.at("info"), (boost::json::object{{"status", "ok"}, {"version", "3.0.7"}}));
    EXPECT_EQ(up.at("address"), "127.0.0.1");
    // The list keeps its own order, IPv4 as resolved and then link-local, whichever address
    // answered.
    EXPECT_EQ(b.found[0].service.addresses,
              (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "fe80::1%lo"}));
}

// A resolution that brought only the host's IPv6 records: the host name's IPv4 address is
// looked up and asked last.
TEST(DnsSdBrowse, WithoutAnIpv4AddressTheHostNameIsResolvedForOne) {
    test::LoopbackHttpServer instance;
    instance.serve("/api/ping", R"({"status":"ok","version":"3.0.7"})");
    test::TempDir bin;
    fakeAvahiBrowse(
        bin,
        fmt::format("=;lo;IPv4;Up;_zephrahold._tcp;local;up.local;fe80::1;{};\n", instance.port()),
        0);
    // Succeeds only for exactly "-4 -n up.local"; a call with other arguments exits with 1 and
    // yields no address, so info would not be filled. The shell's printf turns \t into the tab
    // between name and address.
    const fs::path resolve =
        bin.write("avahi-resolve-host-name",
                  "#!/bin/sh\n[ \"$1 $2 $3\" = \"-4 -n up.local\" ] || exit 1\n"
                  "printf 'up.local\\t127.0.0.1\\n'\n");
    fs::permissions(resolve, fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    const Browse b = browse();
    ASSERT_EQ(b.found.size(), 1u);
    const auto up = b.found[0].toJson();
    EXPECT_EQ(up.at("info"), (boost::json::object{{"status", "ok"}, {"version", "3.0.7"}}));
    EXPECT_EQ(up.at("address"), "127.0.0.1");
}

// Each failure must give an empty list and one log line rather than an exception. What the program
// wrote to stderr is preferred as the reason; with nothing there, the exit code is named, as in
// "exited with 2".
TEST(DnsSdBrowse, WithoutAvahiTheListIsEmptyAndTheErrorLogged) {
    struct Case {
        const char* what;
        bool installed;
        int code;
        const char* err;
        const char* line;
    } cases[] = {
        {"missing", false, 0, "", "[--] mDNS discovery error: avahi-browse not available"},
        {"daemon down", true, 1, "Failed to create client object: Daemon not running",
         "[--] mDNS discovery error: Failed to create client object: Daemon not running"},
        {"silent failure", true, 2, "", "[--] mDNS discovery error: avahi-browse exited with 2"},
    };
    for (const auto& c : cases) {
        test::TempDir bin;
        // For the missing case the folder stays empty, so the lookup finds no program at all.
        if (c.installed) fakeAvahiBrowse(bin, "", c.code, c.err);
        // Only the folder: no system avahi-browse can stand in.
        test::ScopedEnv path("PATH", bin.path().string());
        const Browse b = browse();
        EXPECT_TRUE(b.found.empty()) << c.what;
        // Comparing the whole list also catches a second, unexpected log line.
        EXPECT_EQ(b.lines, std::vector<std::string>{c.line}) << c.what;
    }
}
