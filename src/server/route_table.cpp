// The server's route table, in registration order: the first matching row answers, so the order
// of the rows is part of the behaviour (the catch-all stays last). Areas add their rows at their
// places below.
#include <optional>
#include <vector>

#include "server/backup_routes.h"
#include "server/bin_routes.h"
#include "server/config_routes.h"
#include "server/dashboard_routes.h"
#include "server/event_stream.h"
#include "server/export_routes.h"
#include "server/history_routes.h"
#include "server/idea_routes.h"
#include "server/import_routes.h"
#include "server/job_routes.h"
#include "server/media_routes.h"
#include "server/openapi_routes.h"
#include "server/search_routes.h"
#include "server/service_routes.h"
#include "server/stt_routes.h"
#include "server/sync_pairing_routes.h"
#include "server/sync_routes.h"
#include "server/tool_routes.h"
#include "server/transcript_routes.h"
#include "server/upload_handler.h"
#include "server/users_routes.h"
#include "server/users_setup_routes.h"
#include "server/zephra_server.h"
#include "sync/sync_ledger.h"
#include "users/users_service.h"

namespace zephra {

namespace {

using http::Access;

// An answer known before any handler runs (a refusal), as the awaitable a route hands back.
asio::awaitable<http::Response> answerNow(http::Response res) {
    // The response is taken by value so that it lives in this coroutine's frame: the route wrapper
    // has already returned when the awaitable is run, and a reference to its local would dangle.
    co_return res;
}

// Rows tried before the users routes. A new GET route below /api/media/ has to stand above the
// "<idea|.+>" row, which would otherwise take the rest of its path as an idea; the POST rows there
// differ by method. A handler that reaches a component through its context needs the matching
// entry in its row. media_routes::ingest has none because it asks for the queue itself and copes
// without one.
const std::vector<ServerRoute>& coreRoutes() {
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ServerRoute> rows = {
        {"GET", "/", Access::Public, &dashboard_routes::root},
        {"GET", "/api/ping", Access::Public, &service_routes::ping},
        {"GET", "/api/openapi.json", Access::Public, &openapi_routes::serve},
        {"GET", "/api/mode", Access::Token, &idea_routes::mode},
        {"GET", "/api/pairing/info", Access::ServerToken, &idea_routes::pairingInfo},
        {"GET", "/api/stats", Access::Token, &idea_routes::stats},
        {"GET", "/api/drafts", Access::Token, &idea_routes::drafts},
        {"GET", "/api/packages", Access::Token, &idea_routes::packages},
        {"GET", "/api/search", Access::Token, &search_routes::search},
        {"GET", "/api/clarification", Access::Token, &idea_routes::clarification},
        {"GET", "/api/clarified", Access::Token, &idea_routes::clarified},
        {"GET", "/api/config", Access::Token, &config_routes::get},
        {"GET", "/api/tools", Access::Token, &service_routes::tools},
        {"GET", "/api/media/<idea|.+>", Access::Token, &media_routes::list},
        {"GET", "/api/jobs", Access::Token, &job_routes::list},
        {"GET", "/api/jobs/<id>", Access::Token, &job_routes::get},
        {"GET", "/api/events", Access::Token, &event_stream::events, Needs::JobQueue},
        {"GET", "/media/<path|.+>", Access::TokenOrSignedLink, &media_routes::file},
        {"POST", "/api/drafts/save", Access::Token, &idea_routes::saveDraft},
        {"POST", "/api/drafts/new", Access::Token, &idea_routes::newDraft},
        {"POST", "/api/drafts/delete", Access::Token, &idea_routes::deleteDraft},
        {"POST", "/api/drafts/archive", Access::Token, &idea_routes::archiveDraft},
        {"POST", "/api/drafts/promote", Access::Token, &idea_routes::promoteDraft},
        {"POST", "/api/drafts/score", Access::Token, &idea_routes::scoreDraft},
        {"POST", "/api/clarification/save", Access::Token, &idea_routes::clarificationSave},
        {"POST", "/api/clarification/add", Access::Token, &idea_routes::clarificationAdd},
        {"POST", "/api/clarification/to-draft", Access::Token, &idea_routes::clarificationToDraft},
        {"POST", "/api/media/ingest", Access::Token, &media_routes::ingest},
        {"POST", "/api/media/upload", Access::Token, &upload::handleUpload},
        {"POST", "/api/media/delete", Access::Token, &media_routes::remove},
        {"POST", "/api/media/links", Access::Token, &media_routes::links},
        {"POST", "/api/config", Access::ServerToken, &config_routes::update},
        {"POST", "/api/jobs/<id>/retry", Access::Token, &job_routes::retry},
        {"POST", "/api/import", Access::Token, &import_routes::importDrafts},
        {"GET", "/api/backup", Access::Token, &backup_routes::status},
        {"POST", "/api/backup", Access::ServerToken, &backup_routes::start},
        {"GET", "/api/export", Access::Token, &export_routes::collection},
        {"GET", "/api/export/draft", Access::Token, &export_routes::draft},
        {"GET", "/api/history", Access::Token, &history_routes::list},
        {"GET", "/api/history/<id>", Access::Token, &history_routes::get},
        {"POST", "/api/history/restore", Access::Token, &history_routes::restore},
        {"GET", "/api/bin", Access::Token, &bin_routes::list},
        {"POST", "/api/bin/restore", Access::Token, &bin_routes::restore},
        {"POST", "/api/bin/delete", Access::Token, &bin_routes::remove},
        {"GET", "/api/users/status", Access::Token, &users_setup_routes::status},
        {"POST", "/api/users/setup", Access::ServerToken, &users_setup_routes::setup},
        // sync routes
        {"GET", "/api/sync/status", Access::Token, &sync_routes::_handleSyncStatus,
         Needs::SyncService},
        {"GET", "/api/sync/changes", Access::Token, &sync_routes::_handleSyncGetChanges,
         Needs::SyncLedger},
        {"POST", "/api/sync/changes", Access::Token, &sync_routes::_handleSyncPushChanges,
         Needs::SyncService},
        {"POST", "/api/sync/pair", Access::Public, &sync_routes::pair, Needs::Pairing},
        {"GET", "/api/sync/peers", Access::Token, &sync_routes::_handleSyncPeers,
         Needs::SyncLedger},
        {"POST", "/api/sync/peers/revoke", Access::ServerToken, &sync_routes::_handleSyncRevokePeer,
         Needs::SyncLedger},
        {"GET", "/api/sync/discover", Access::Token, &sync_routes::discover, Needs::SyncService},
        {"GET", "/api/sync/file", Access::Token, &sync_routes::file},
        {"GET", "/api/sync/pin", Access::ServerToken, &sync_routes::pin, Needs::Pairing},
        {"GET", "/api/sync/pin/revoked", Access::ServerToken, &sync_routes::revokedPin,
         Needs::Pairing},
        {"POST", "/api/sync/capture", Access::Token, &sync_routes::capture, Needs::SyncService},
        {"GET", "/api/sync/queue", Access::Token, &sync_routes::queue, Needs::SyncService},
        {"GET", "/api/sync/ledger", Access::Token, &sync_routes::_handleSyncLedger,
         Needs::SyncLedger},
        {"POST", "/api/sync/push", Access::Token, &sync_routes::_handleSyncPush,
         Needs::SyncService},
        {"POST", "/api/sync/ack", Access::Token, &sync_routes::_handleSyncAck, Needs::SyncLedger},
        {"GET", "/api/sync/conflicts", Access::Token, &sync_routes::_handleSyncConflicts,
         Needs::SyncService},
        {"POST", "/api/sync/conflicts/resolve", Access::Token,
         &sync_routes::_handleSyncResolveConflict, Needs::SyncService},
        {"GET", "/api/sync/dlq", Access::Token, &sync_routes::_handleSyncDlq, Needs::SyncService},
        {"POST", "/api/sync/dlq/retry", Access::Token, &sync_routes::_handleSyncDlqRetry,
         Needs::SyncService},
        {"POST", "/api/sync/dlq/dismiss", Access::Token, &sync_routes::_handleSyncDlqDismiss,
         Needs::SyncService},
        {"POST", "/api/sync/drafts/offline", Access::Token, &sync_routes::offlineDraft,
         Needs::SyncService},
    };
    return rows;
}

// Rows after the users routes.
const std::vector<ServerRoute>& tailRoutes() {
    // The last row takes any GET path with at least one character after the slash, so a GET row
    // placed after it would not be reached. "/" alone does not fit ".+" and has its own row at the
    // top of the core routes.
    static const std::vector<ServerRoute> rows = {
        {"GET", "/api/tools/bundled", Access::Token, &tool_routes::bundled},
        {"POST", "/api/tools/install", Access::ServerToken, &tool_routes::install},
        {"GET", "/api/stt/status", Access::Token, &stt_routes::status, Needs::SttService},
        {"GET", "/api/stt/models", Access::Token, &stt_routes::models, Needs::SttService},
        {"POST", "/api/stt/models/download", Access::ServerToken, &stt_routes::download,
         Needs::SttService},
        {"POST", "/api/stt/models/delete", Access::ServerToken, &stt_routes::remove,
         Needs::SttService},
        {"GET", "/api/transcripts/<idea|.+>", Access::Token, &transcript_routes::list},
        {"POST", "/api/media/transcribe", Access::Token, &transcript_routes::transcribe,
         Needs::JobQueue},
        {"GET", "/<path|.+>", Access::Public, &dashboard_routes::asset},
    };
    return rows;
}

// The 503 answer of a missing component, or nothing when the row's needs are met.
std::optional<http::Response> missingComponent(ZephraServer& server, Needs needs) {
    // These checks are what lets the RouteContext accessors dereference without looking. A new
    // need must test each pointer that its handlers will use: a row that needs the job queue may
    // call ctx.jobs() because a null queue has already been answered here.
    switch (needs) {
        case Needs::Nothing:
            return std::nullopt;
        case Needs::JobQueue:
            if (server.jobQueue()) return std::nullopt;
            return http::errorResponse(503, "Job queue not available");
        case Needs::SttService:
            if (server.sttService()) return std::nullopt;
            return http::errorResponse(503, "STT service not available");
        case Needs::SyncLedger:
            // Being present is not enough for the ledger: one that exists but is not open is
            // answered 503 as well.
            if (server.syncLedger() && server.syncLedger()->isOpen()) return std::nullopt;
            return http::errorResponse(503, "Sync not available");
        case Needs::SyncService:
            // Both pointers are tested, so handlers on these rows can use ctx.sync() and
            // ctx.ledger() alike.
            if (server.syncService() && server.syncLedger()) return std::nullopt;
            return http::errorResponse(503, "Sync not available");
        case Needs::Pairing:
            // RouteContext has no accessor for the pairing service, so handlers on these rows take
            // it from the server; the ledger is tested because ctx.ledger() dereferences it.
            if (server.pairingService() && server.syncLedger()) return std::nullopt;
            return http::errorResponse(503, "Sync not available");
    }
    // Each case above returns by itself; this line gives the function a result for a value that
    // matches none of them.
    return std::nullopt;
}

}  // namespace

// One wrapper for every row: the access check (401, or 403 for a paired device's token on a
// server-token row), the component check (503), then the handler with its context. The row's
// access is the only rule: no handler and no path list decides who may call a route.
http::Router ZephraServer::_buildRouter(bool withUsers) {
    http::Router router;
    // Wraps one row and registers it. The handler keeps its own copy of the row, so it does not
    // depend on how long the list behind the row lives, which matters for the users rows, whose
    // list comes from a call made in the loop below. It keeps the server as a plain pointer, so
    // the router must not be used after the server is gone.
    auto add = [&](const ServerRoute& row) {
        // Not a coroutine: the checks run at once and the handler's own awaitable is handed back
        // (the context moves into the handler's frame), one frame fewer per request.
        http::Handler handler = [this, row](http::Request& req) -> asio::awaitable<http::Response> {
            // The context holds references to the server and the request, not copies, so both must
            // outlive the handler's coroutine. The user starts out empty and is filled in on
            // session rows alone.
            RouteContext ctx{*this, req, std::nullopt};
            // Access is settled before components, so a caller who may not use a route learns
            // nothing about what is running. For POST /api/stt/models/download without the speech
            // service, no token gives 401, a paired device's token 403, and the server's token
            // passes here and then gets 503.
            switch (row.access) {
                case Access::Public:
                    break;
                case Access::Token:
                    // Either kind of token will do here, the server's own or a paired device's.
                    if (presentedToken(req) == TokenKind::None)
                        return answerNow(http::errorResponse(401, "Unauthorized"));
                    break;
                case Access::ServerToken:
                    // The two refusals differ on purpose: 401 means that no accepted token was
                    // presented, 403 that the token is known but its kind is not enough for this
                    // row.
                    switch (presentedToken(req)) {
                        case TokenKind::None:
                            return answerNow(http::errorResponse(401, "Unauthorized"));
                        case TokenKind::Peer:
                            return answerNow(http::errorResponse(403, kPeerTokenRefused));
                        case TokenKind::Server:
                            // This leaves the inner switch; the break after it leaves the outer
                            // one, and the request goes on to the component check.
                            break;
                    }
                    break;
                case Access::TokenOrSignedLink:
                    // The link is looked at when no token was accepted, so a request with a good
                    // token passes even if its link has expired.
                    if (presentedToken(req) == TokenKind::None && !hasSignedMediaLink(req))
                        return answerNow(http::errorResponse(401, "Unauthorized"));
                    break;
                case Access::Session:
                    // Without a users service the user stays empty and the request gets 401, so a
                    // handler on a session row can rely on both ctx.user and ctx.users().
                    if (users_) ctx.user = sessionUserOf(*users_, req);
                    if (!ctx.user) return answerNow(http::errorResponse(401, "Unauthorized"));
                    break;
            }
            // Nothing of the handler has run by now, so a refusal leaves no work to undo.
            if (auto refusal = missingComponent(*this, row.needs)) {
                return answerNow(std::move(*refusal));
            }
            // The handler's body does not run yet: an Asio awaitable starts when it is awaited,
            // after this wrapper has returned. That is why the context is moved in by value and
            // not passed as a reference to the local.
            return row.handler(std::move(ctx));
        };
        router.add({row.method, row.pattern, row.access, std::move(handler)});
    };
    // The three groups are added in the order in which they are tried, so a path that fits rows of
    // two groups goes to the earlier one.
    for (const auto& row : coreRoutes()) add(row);
    // The users routes, served while the users service runs.
    if (withUsers) {
        // /api/users/status and /api/users/setup are core rows and not part of this list, so they
        // are registered even when withUsers is false and the users service can be set up from
        // that state.
        for (const auto& row : buildUsersRoutes()) add(row);
    }
    // These come last because their catch-all would otherwise take the GET requests meant for the
    // users routes. When those are left out, a GET for one of their paths falls through to it and
    // is treated as a dashboard asset.
    for (const auto& row : tailRoutes()) add(row);
    return router;
}

}  // namespace zephra
