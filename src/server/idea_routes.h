// Routes of the idea store: service information (mode, pairing), statistics, the draft, package
// and clarification listings, and the draft and clarification operations.
#pragma once

#include "server/server_route.h"

namespace zephra::idea_routes {

using Handler = boost::asio::awaitable<http::Response>;

// Reads (idea_read_routes.cpp).
Handler mode(ZephraServer& server, http::Request& request);
Handler pairingInfo(ZephraServer& server, http::Request& request);
Handler stats(ZephraServer& server, http::Request& request);
Handler drafts(ZephraServer& server, http::Request& request);
Handler packages(ZephraServer& server, http::Request& request);
Handler clarification(ZephraServer& server, http::Request& request);
Handler clarified(ZephraServer& server, http::Request& request);

// Draft operations (draft_write_routes.cpp).
Handler saveDraft(ZephraServer& server, http::Request& request);
Handler newDraft(ZephraServer& server, http::Request& request);
Handler deleteDraft(ZephraServer& server, http::Request& request);
Handler archiveDraft(ZephraServer& server, http::Request& request);
Handler promoteDraft(ZephraServer& server, http::Request& request);
Handler scoreDraft(ZephraServer& server, http::Request& request);

// Clarification lists (clarification_routes.cpp).
Handler clarificationSave(ZephraServer& server, http::Request& request);
Handler clarificationAdd(ZephraServer& server, http::Request& request);
Handler clarificationToDraft(ZephraServer& server, http::Request& request);

}  // namespace zephra::idea_routes
