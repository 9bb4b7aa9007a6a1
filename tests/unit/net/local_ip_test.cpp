// The address a browser or a paired device is told: the bind address when it names one, the
// machine's LAN address when the server listens on every interface.
#include <gtest/gtest.h>

#include "net/local_ip.h"

using namespace zephra;

TEST(ReachableHost, TheBindAddressWhenItNamesOne) {
    const std::string lan = localIpAddress();
    const struct {
        std::string bind;
        std::string host;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {" 192.168.4.7 ", "192.168.4.7"},
        {"::1", "[::1]"},
        {"[::1]", "[::1]"},
        {"myhost.lan", "myhost.lan"},
        {"0.0.0.0", lan},
        {"::", lan},
        {"[::]", lan},
        {"", lan},
    };
    for (const auto& c : cases) EXPECT_EQ(reachableHost(c.bind), c.host) << "'" << c.bind << "'";
    EXPECT_EQ(reachableUrl("127.0.0.1", 8004), "http://127.0.0.1:8004");
    EXPECT_EQ(reachableUrl("::1", 9), "http://[::1]:9");
}
