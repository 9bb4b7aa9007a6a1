/*
 * Works out an address at which other machines can reach this one, and turns a listening address
 * into host or URL text. Two lookups, first by route and then through the interface list, report
 * failure as an empty string, which sends localIpAddress on to its next step. reachableHost does
 * this lookup just for wildcard binds. No result is cached, so a later call sees a changed
 * network.
 */
#include "net/local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zephra {

namespace {

std::string routeAddress() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    std::string result;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(1);
    ::inet_pton(AF_INET, "10.255.255.255", &target.sin_addr);
    // connect() on a datagram socket only selects the route; nothing leaves the machine.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            local.sin_addr.s_addr != htonl(INADDR_ANY)) {
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) result = text;
        }
    }
    ::close(fd);
    return result;
}

std::string interfaceAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string result;
    for (ifaddrs* it = list; it && result.empty(); it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before
        // sa_family is read.
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
            // s_addr is in network order; after ntohl the top byte is the first number, so
            // 127.x.x.x is passed over even without the loopback flag.
            if (ntohl(a->sin_addr.s_addr) >> 24 == 127) continue;
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) result = text;
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) continue;
            if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) result = text;
        }
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace

std::string localIpAddress() {
    if (auto a = routeAddress(); !a.empty()) return a;
    if (auto a = interfaceAddress(); !a.empty()) return a;
    return "127.0.0.1";
}

boost::asio::awaitable<std::string> getLocalIp() {
    co_return localIpAddress();
}

std::string reachableHost(std::string_view bind) {
    std::string host(bind);
    while (!host.empty() && host.front() == ' ') host.erase(0, 1);
    while (!host.empty() && host.back() == ' ') host.pop_back();
    // Bare form for the tests below: "[::]" becomes "::" and counts as a wildcard.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host == "0.0.0.0" || host == "::" || host == "*") return localIpAddress();
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return "[" + host + "]";
    return host;
}

std::string reachableUrl(std::string_view bind, int port) {
    return "http://" + reachableHost(bind) + ":" + std::to_string(port);
}

}  // namespace zephra
