// The sync identity and pairing PIN as the server control screen reads them from the server's
// sync component. A server without the sync component has no device name, no peers and no
// pairing service.
#pragma once

#include <optional>
#include <string>

namespace zephra {
class ZephraServer;
}

namespace zephra::desktop {

struct SyncInfo {
    std::optional<std::string> deviceName;  // none without a sync ledger
    int peerCount = 0;
};

// Server loop only.
SyncInfo syncInfoOf(ZephraServer& server);
// Makes the current pairing PIN invalid at once (nothing without a pairing service). PINs are
// made through GET /api/sync/pin.
void revokePairingPin(ZephraServer& server);

}  // namespace zephra::desktop
