#include "app/desktop_sync_info.h"

#include "server/zephra_server.h"
#include "sync/sync_ledger.h"

namespace zephra::desktop {

SyncInfo syncInfoOf(ZephraServer& server) {
    SyncInfo info;
    SyncLedger* ledger = server.syncLedger();
    if (!ledger) return info;
    info.deviceName = ledger->deviceName();
    try {
        info.peerCount = static_cast<int>(ledger->getPeers().size());
    } catch (const std::exception&) {
        info.peerCount = 0;  // a ledger closed by a stop under way
    }
    return info;
}

// The pairing service arrives with the sync service; until then there is no PIN to show.

std::optional<std::string> generatePairingPin(ZephraServer&) {
    return std::nullopt;
}

void revokePairingPin(ZephraServer&) {}

}  // namespace zephra::desktop
