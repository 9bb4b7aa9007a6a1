/*
 * Hands route handlers their components by dereferencing the server's pointers without a check, so
 * a handler may call an accessor only where its row's needs or session access ensured the
 * component. It also builds the 429 answer for throttled attempts.
 */
#include "server/route_context.h"

#include <string>

#include "core/attempt_throttle.h"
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

http::Response tooManyAttempts(std::chrono::milliseconds wait) {
    http::Response r = http::errorResponse(429, "Too many failed attempts, try again later");
    r.setHeader("Retry-After", std::to_string(AttemptThrottle::retryAfterSeconds(wait)));
    return r;
}

}  // namespace zephra
