// SyncPeer: one server this server exchanges drafts and media with, as kept in the peers file.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "core/time_format.h"

namespace zephra {

namespace json = boost::json;

struct SyncPeer {
    std::string deviceId;
    std::string deviceName;
    std::string host;
    std::int64_t port = 8004;
    std::string platform = "unknown";
    // Bearer token used towards the peer.
    std::string token;
    Clock::time_point lastSync{};  // the epoch until the first exchange
    bool active = true;

    // Members device_id, device_name, host, port, platform, token, last_sync, active; withToken
    // false leaves the token out (status reports).
    json::object toJson(bool withToken = true) const;
    // device_id and host are required; the rest take their defaults, and a last_sync that does
    // not parse reads as the epoch. Throws std::invalid_argument on a missing or mistyped member.
    static SyncPeer fromJson(const json::object& object);
};

}  // namespace zephra
