/*
 * Maps a PairedDevice to a JSON object and back under the same seven keys, so a member added to
 * the struct must be added to both functions.
 */
#include "sync/paired_device.h"

#include "sync/entry_fields.h"

namespace zephra {

boost::json::object PairedDevice::toJson() const {
    boost::json::object o;
    o["device_id"] = deviceId;
    o["device_name"] = deviceName;
    o["host"] = host;
    o["port"] = port;
    if (lastSync) {
        o["last_sync"] = *lastSync;
    } else {
        // The key is written as null, not left out, so the object has the same keys before the
        // first exchange.
        o["last_sync"] = nullptr;
    }
    o["is_parent"] = isParent;
    o["status"] = status;
    return o;
}

PairedDevice PairedDevice::fromJson(const boost::json::object& o) {
    PairedDevice device;
    device.deviceId = entry::text(o, "device_id");
    device.deviceName = entry::text(o, "device_name");
    device.host = entry::text(o, "host");
    device.port = entry::integer(o, "port").value_or(8004);
    device.lastSync = entry::optionalText(o, "last_sync");
    device.isParent = entry::integer(o, "is_parent").value_or(0);
    device.status = entry::text(o, "status", "paired");
    return device;
}

}  // namespace zephra
