/*
 * Answers two requests about the server's backups by asking the BackupSchedule the server holds.
 * One handler turns its settings, running flag and last outcome into JSON, the other asks it to
 * begin a backup and returns without waiting. Both must test the pointer from backups() first,
 * since it is null when the component is absent.
 */
#include "server/backup_routes.h"

#include "core/text.h"
#include "server/backup_schedule.h"
#include "server/zephra_server.h"

namespace zephra::backup_routes {

namespace json = boost::json;

asio::awaitable<http::Response> status(RouteContext ctx) {
    BackupSchedule* backups = ctx.server.backups();
    if (!backups) co_return http::errorResponse(503, "Backups not available");
    const auto settings = backups->settings();
    json::value last = nullptr;
    // Stays JSON null until a backup has ended or an earlier result was loaded from disk.
    if (const auto& b = backups->last()) {
        last = json::object{{"time", b->time},
                            {"ok", b->ok},
                            {"file", b->file},
                            {"bytes", b->bytes},
                            {"size", humanSize(b->bytes)},
                            {"files", b->files},
                            {"error", b->error}};
    }
    co_return http::jsonResponse(json::object{{"running", backups->running()},
                                              {"every_hours", settings.everyHours},
                                              {"keep", settings.keep},
                                              {"last", std::move(last)}});
}

asio::awaitable<http::Response> start(RouteContext ctx) {
    BackupSchedule* backups = ctx.server.backups();
    if (!backups) co_return http::errorResponse(503, "Backups not available");
    // runNow() also returns false once the schedule was stopped, which gives the same 409.
    if (!backups->runNow()) co_return http::errorResponse(409, "A backup is running already");
    co_return http::jsonResponse(json::object{{"status", "started"}}, 202);
}

}  // namespace zephra::backup_routes
