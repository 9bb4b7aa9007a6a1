// Finding other servers on the local network: browse a DNS-SD service type in the domain
// "local", resolve each instance to a host and port, and ask each for its /api/ping answer. On
// Linux the Avahi tool avahi-browse does the browsing and resolving; without Avahi (or when it
// fails) the list is empty and the error is logged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

class HttpClient;
namespace json = boost::json;

namespace net {

// One instance as the browse tool resolved it.
struct ResolvedService {
    std::string name;
    std::string host;     // host name, without a trailing dot
    std::string address;  // the address the ping reached (before it: the best candidate)
    int port = 8004;
    // Every address the instance resolved to, best first: IPv4, then global IPv6, then IPv6
    // link-local with its interface as the zone ("fe80::1%eth0"; unusable without it).
    std::vector<std::string> addresses;
};

struct DiscoveredService {
    ResolvedService service;
    std::optional<json::object> info;  // the /api/ping answer, nothing when it gave none

    // {"name", "host", "port", "info"} (info null when absent), plus "address".
    json::object toJson() const;
};

// Reads the parsable output of `avahi-browse -r -p -t {type}`: the resolved ("=") lines of the
// type, one row per instance name in order of first sight, holding all its addresses (an
// address of either family can arrive over either protocol). Escaped names ("\032", "\.") are
// decoded; a port that does not parse is 8004.
std::vector<ResolvedService> parseAvahiBrowse(std::string_view output, std::string_view type);

// Browses and resolves type for at most timeout, then pings each instance at its addresses in
// turn until one answers (10 seconds to connect, 10 in all, per address). Never throws: an error is
// logged as "[--] mDNS discovery error: {error}" and the instances found so far are returned.
boost::asio::awaitable<std::vector<DiscoveredService>> browseServices(
    HttpClient& http, std::string type, std::chrono::seconds timeout = std::chrono::seconds(3));

}  // namespace net
}  // namespace zephra
