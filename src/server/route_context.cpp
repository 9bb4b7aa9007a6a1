/*
 * Gives handlers the server's components as references, without a null check, so an accessor may
 * be used only where the router has established that the component exists.
 */
#include "server/route_context.h"

#include "server/zephra_server.h"

namespace zephra {

JobQueue& RouteContext::jobs() const {
    return *server.jobQueue();
}

SttService& RouteContext::stt() const {
    return *server.sttService();
}

UsersService& RouteContext::users() const {
    return *server.users();
}

SyncLedger& RouteContext::ledger() const {
    return *server.syncLedger();
}

SyncService& RouteContext::sync() const {
    return *server.syncService();
}

}  // namespace zephra
