// The machine's address on the local network, for the banner and pairing links. Never fails; the
// last resort is "127.0.0.1".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

namespace zephra {

// 1. the local address the kernel picks for a route toward 10.255.255.255 (a connected UDP
//    socket; no datagram is sent), 2. the first non-loopback interface address, 3. "127.0.0.1".
std::string localIpAddress();

boost::asio::awaitable<std::string> getLocalIp();

}  // namespace zephra
