// What a handler receives: the server, the request, and what its route row promised: the
// signed-in user on session routes, and the components the row needs, present.
#pragma once

#include <chrono>
#include <optional>

#include "http/request.h"
#include "http/response.h"
#include "users/user_record.h"

namespace zephra {

class JobQueue;
class SttService;
class SyncLedger;
class SyncService;
class UsersService;
class ZephraServer;

struct RouteContext {
    ZephraServer& server;
    http::Request& request;
    // Session routes: the user of the request's session token (always set there).
    std::optional<UserRecord> user;

    // Present on rows that need them (the router answered 503 otherwise); session routes always
    // have the users service.
    JobQueue& jobs() const;
    SttService& stt() const;
    UsersService& users() const;
    SyncLedger& ledger() const;
    SyncService& sync() const;
};

// The answer to a guess while its account or address waits (the login and pairing back-off):
// 429 {"error": "Too many failed attempts, try again later"} with Retry-After in whole seconds.
http::Response tooManyAttempts(std::chrono::milliseconds wait);

}  // namespace zephra
