// The machine's address on the local network, for the banner and pairing links. Never fails; the
// last resort is "127.0.0.1".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace zephra {

// 1. the local address the kernel picks for a route toward 10.255.255.255 (a connected UDP
//    socket; no datagram is sent), 2. the first non-loopback interface address, 3. "127.0.0.1".
std::string localIpAddress();

boost::asio::awaitable<std::string> getLocalIp();

// Where a server listening on bind can be reached, as the host of an address ("127.0.0.1",
// "192.168.1.5", "[::1]"): the bind address itself when it names one address, else (all
// interfaces: "", "0.0.0.0", "::", "[::]") the machine's local address. A host name is kept as it
// is.
std::string reachableHost(std::string_view bind);

// "http://{reachableHost(bind)}:{port}"
std::string reachableUrl(std::string_view bind, int port);

}  // namespace zephra
