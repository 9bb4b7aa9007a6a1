// How the server's route table is written: each row names a method, a path pattern, who may call
// it, the components it needs and a handler that receives a RouteContext. The router checks the
// access (401, 403) and the components (503) before the handler runs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/response.h"
#include "http/router.h"
#include "server/route_context.h"

namespace zephra {

// Handlers take their context by value: it lives in the handler's own coroutine frame, so the row
// that checks the access does not need a frame of its own to keep it. A handler that is no
// coroutine itself and hands its work to one must move the context into it (never a reference:
// its own parameter is gone when it returns).
using ServerHandler = boost::asio::awaitable<http::Response> (*)(RouteContext);

// Components a route cannot answer without; a missing one answers 503 with its own message.
// Pairing: the pairing service and the ledger. SyncLedger, SyncService: the ledger, the sync
// service (with the ledger). All of them answer 503 "Sync not available".
enum class Needs { Nothing, JobQueue, SttService, SyncLedger, SyncService, Pairing };

// The refusal of a paired device's token on a server-token row (Access::ServerToken).
inline constexpr const char* kPeerTokenRefused = "Not allowed with a paired device's token";

struct ServerRoute {
    const char* method;
    const char* pattern;
    http::Access access;
    ServerHandler handler;
    Needs needs = Needs::Nothing;
};

}  // namespace zephra
