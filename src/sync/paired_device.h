// PairedDevice: a device that paired with this server by PIN, as the peers table keeps it and
// the peers route lists it. Its bearer token is not a member: the token stays in the ledger,
// where only the authentication check reads it (SyncLedger::isPairedPeerToken), so no answer
// built from this record can carry it.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

struct PairedDevice {
    std::string deviceId;
    std::string deviceName;
    std::string host;
    std::int64_t port = 8004;
    std::optional<std::string> lastSync;  // none until the first exchange
    std::int64_t isParent = 0;
    std::string status = "paired";  // "paired", or "removed" after revocation

    // {"device_id", "device_name", "host", "port", "last_sync", "is_parent", "status"}.
    boost::json::object toJson() const;
    // The members above (absent ones take their defaults); throws entry::FieldError naming a
    // mistyped member.
    static PairedDevice fromJson(const boost::json::object& object);
};

}  // namespace zephra
