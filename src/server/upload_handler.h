// POST /api/media/upload: a multipart/form-data body with an "idea" field and a "file" part,
// streamed to disk as it arrives and stored as <media>/<idea>/original/<name>; a video gets an
// audio extraction and a thumbnail job.
#pragma once

#include <cstdint>

#include "server/server_route.h"

namespace zephra::upload {

// 500 MB; a body of exactly this size is accepted.
inline constexpr std::uint64_t kUploadLimit = 524288000;

boost::asio::awaitable<http::Response> handleUpload(RouteContext ctx);

}  // namespace zephra::upload
