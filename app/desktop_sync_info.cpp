/*
 * Reads the sync identity from the ledger and revokes the PIN through the pairing service,
 * checking each pointer first because a server can lack either.
 */
#include "app/desktop_sync_info.h"

#include "server/zephra_server.h"
#include "sync/pairing_service.h"
#include "sync/sync_ledger.h"

namespace zephra::desktop {

SyncInfo syncInfoOf(ZephraServer& server) {
    SyncInfo info;
    SyncLedger* ledger = server.syncLedger();
    if (!ledger) return info;
    info.deviceName = ledger->deviceName();
    try {
        // The device name is already set, so a throw here loses only the count.
        info.peerCount = static_cast<int>(ledger->getPeers().size());
    } catch (const std::exception&) {
        info.peerCount = 0;  // a ledger closed by a stop under way
    }
    return info;
}

void revokePairingPin(ZephraServer& server) {
    if (sync::PairingService* pairing = server.pairingService()) pairing->revokePin();
}

}  // namespace zephra::desktop
