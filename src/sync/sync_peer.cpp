/*
 * Converts a sync peer to and from JSON; reading insists on device_id and host and gives several
 * other fields fallbacks.
 */
#include "sync/sync_peer.h"

#include "core/json_util.h"
#include "sync/entry_fields.h"

namespace zephra {

json::object SyncPeer::toJson(bool withToken) const {
    json::object o{{"device_id", deviceId},
                   {"device_name", deviceName},
                   {"host", host},
                   {"port", port},
                   {"platform", platform},
                   {"token", token},
                   {"last_sync", isoUtcMillis(lastSync)},
                   {"active", active}};
    // The token is left out unless asked for, so a caller that needs it back from fromJson must
    // pass true.
    if (!withToken) eraseKeyStable(o, "token");
    return o;
}

SyncPeer SyncPeer::fromJson(const json::object& o) {
    if (!o.contains("device_id") || !o.contains("host")) {
        throw std::invalid_argument("A sync peer needs device_id and host");
    }
    SyncPeer peer;
    peer.deviceId = entry::text(o, "device_id");
    peer.host = entry::text(o, "host");
    peer.deviceName = entry::text(o, "device_name");
    peer.port = entry::integer(o, "port").value_or(8004);
    peer.platform = entry::text(o, "platform", "unknown");
    peer.token = entry::text(o, "token");
    // A last_sync that is missing, not a string or unparsable does not reject the peer; unparsable
    // text gives the clock's epoch.
    if (auto it = o.find("last_sync"); it != o.end() && it->value().is_string()) {
        peer.lastSync = parseIsoUtc(it->value().get_string()).value_or(Clock::time_point{});
    }
    // Missing or null keeps the member's default; any other non-boolean throws.
    if (auto it = o.find("active"); it != o.end() && !it->value().is_null()) {
        if (!it->value().is_bool()) throw std::invalid_argument("active is not a boolean");
        peer.active = it->value().get_bool();
    }
    return peer;
}

}  // namespace zephra
