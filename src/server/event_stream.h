// GET /api/events: the live stream of job events. Each event goes out as "data: {json}\n\n" as
// soon as the job queue announces it, written by the queue's fan-out itself (StreamWriter), and
// ": keepalive\n\n" every 30 seconds; the stream lasts until the client goes away (or falls too
// far behind), which removes its writer from the queue.
#pragma once

#include <chrono>

#include "server/server_route.h"

namespace zephra::event_stream {

inline constexpr std::chrono::seconds kKeepAlivePeriod{30};

boost::asio::awaitable<http::Response> events(RouteContext ctx);

}  // namespace zephra::event_stream
