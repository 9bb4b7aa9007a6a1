#include "app/desktop_sync_info.h"

#include "server/zephra_server.h"

namespace zephra::desktop {

// The server does not carry the sync ledger and pairing service yet; once it does, these read
// `deviceName`, `getPeers()`, `generatePin()` and `revokePin()` from them.
SyncInfo syncInfoOf(ZephraServer&) {
    return {};
}

std::optional<std::string> generatePairingPin(ZephraServer&) {
    return std::nullopt;
}

void revokePairingPin(ZephraServer&) {}

}  // namespace zephra::desktop
