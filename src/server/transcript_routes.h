// Transcripts of an idea's media for the dashboard: each transcript file with the media file it
// was made from and the backend and model that made it, and asking for one to be made.
#pragma once

#include "server/server_route.h"

namespace zephra::transcript_routes {

// GET /api/transcripts/<idea|.+>: {"idea", "transcripts": [{"file", "media", "origin",
// "backend", "model", "job_id", "text"}]}, one entry per ".txt" file in the idea's transcripts
// folder, in name order. "media" is the file the transcription read and "origin" the video that
// file was extracted from (both relative to the idea's folder); they, "backend", "model" and
// "job_id" come from the finished job that wrote the transcript and are null without one.
boost::asio::awaitable<http::Response> list(RouteContext ctx);

// POST /api/media/transcribe {"idea", "file"} (file relative to the idea's folder, e.g.
// "original/memo.m4a"): enqueues a transcription of an audio or video file; {"status": "queued",
// "job_id"}. 400 "Missing idea or file", 403 "Forbidden", 404 "File not found", 400 "Only audio
// and video files can be transcribed".
boost::asio::awaitable<http::Response> transcribe(RouteContext ctx);

}  // namespace zephra::transcript_routes
