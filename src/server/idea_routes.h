// Routes of the idea store: service information (mode, pairing), statistics, the draft, package
// and clarification listings, and the draft and clarification operations.
#pragma once

#include "server/server_route.h"

namespace zephra::idea_routes {

using Handler = boost::asio::awaitable<http::Response>;

// Reads (idea_read_routes.cpp).
Handler mode(RouteContext ctx);
Handler pairingInfo(RouteContext ctx);
Handler stats(RouteContext ctx);
Handler drafts(RouteContext ctx);
Handler packages(RouteContext ctx);
// One draft or package with its text: GET /api/drafts/<name>, /api/packages/<name>.
Handler draft(RouteContext ctx);
Handler package(RouteContext ctx);
Handler clarification(RouteContext ctx);
Handler clarified(RouteContext ctx);

// Draft operations (draft_write_routes.cpp).
Handler saveDraft(RouteContext ctx);
Handler newDraft(RouteContext ctx);
Handler deleteDraft(RouteContext ctx);
Handler archiveDraft(RouteContext ctx);
Handler promoteDraft(RouteContext ctx);
Handler scoreDraft(RouteContext ctx);

// Clarification lists (clarification_routes.cpp).
Handler clarificationSave(RouteContext ctx);
Handler clarificationAdd(RouteContext ctx);
Handler clarificationToDraft(RouteContext ctx);

}  // namespace zephra::idea_routes
