// The sync service's routes under /api/sync/: status, the changes exchange, paired devices, the
// ledger exchange (ledger, push, acknowledgement), conflicts and the dead-letter queue. The
// router answers 401 and 503 ("Sync not available") before a handler runs.
#pragma once

#include "server/server_route.h"

namespace zephra::sync_routes {

using Handler = boost::asio::awaitable<http::Response>;

// GET /api/sync/status: the status report.
Handler _handleSyncStatus(RouteContext ctx);
// GET /api/sync/changes?since=&for=: {"changes": [change rows]}.
Handler _handleSyncGetChanges(RouteContext ctx);
// POST /api/sync/changes: a peer message ("push_changes" unless the body names its action).
Handler _handleSyncPushChanges(RouteContext ctx);
// GET /api/sync/peers: paired devices without their tokens.
Handler _handleSyncPeers(RouteContext ctx);
// POST /api/sync/peers/revoke {"device_id"}: the device's token stops passing.
Handler _handleSyncRevokePeer(RouteContext ctx);
// GET /api/sync/ledger?after=&limit=: {"entries", "max_seq"}.
Handler _handleSyncLedger(RouteContext ctx);
// POST /api/sync/push {"device_id", "entries"}: {"applied", "total"}.
Handler _handleSyncPush(RouteContext ctx);
// POST /api/sync/ack {"seq", "device_id"}: marks entries up to seq as held by the device.
Handler _handleSyncAck(RouteContext ctx);
// GET /api/sync/conflicts: unresolved conflicts, newest first.
Handler _handleSyncConflicts(RouteContext ctx);
// POST /api/sync/conflicts/resolve {"conflict_id", "resolution", "merged_content"?}.
Handler _handleSyncResolveConflict(RouteContext ctx);
// GET /api/sync/dlq: counts and permanent failures.
Handler _handleSyncDlq(RouteContext ctx);
// POST /api/sync/dlq/retry and /dismiss {"id"}: act on permanent failures only.
Handler _handleSyncDlqRetry(RouteContext ctx);
Handler _handleSyncDlqDismiss(RouteContext ctx);

}  // namespace zephra::sync_routes
