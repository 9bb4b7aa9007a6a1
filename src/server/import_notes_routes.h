// POST /api/import/notes: notes exported from other tools (a zip of Markdown notes, an ENEX
// export, a Keep export, plain-text or Markdown files) become drafts. The multipart body carries
// a "file" part (streamed to a temporary file) and an optional "format" field ("auto", "markdown",
// "enex", "keep", "text"). The reading and writing run on the blocking pool in batches, so the
// server loop keeps answering during large imports; the drafts never replace existing ones.
#pragma once

#include <cstdint>

#include "server/server_route.h"

namespace zephra::import_notes_routes {

// 2 GiB; exports with many attachments are large.
inline constexpr std::uint64_t kImportLimit = 2ull << 30;
// Notes written per trip to the blocking pool; the drafts of a batch are announced to the
// history and sync before the next batch starts.
inline constexpr std::size_t kBatchSize = 100;
// Drafts announced in one go before the loop serves other requests again: each announcement
// records a version in the history (a database commit), so one at a time.
inline constexpr std::size_t kAnnounceSlice = 1;

// {"status": "imported", "format", "imported": N, "skipped": M,
//  "files": [{"source", "draft"} or {"source", "reason"}, ...]}.
boost::asio::awaitable<http::Response> importNotes(RouteContext ctx);

}  // namespace zephra::import_notes_routes
