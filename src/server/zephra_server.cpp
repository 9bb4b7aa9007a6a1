#include "server/zephra_server.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_util.h"
#include "core/log.h"
#include "core/temp_files.h"
#include "core/tokens.h"
#include "core/version.h"
#include "history/history_follower.h"
#include "history/history_store.h"
#include "http/cors.h"
#include "http/http_server.h"
#include "http/server_limits.h"
#include "jobs/job_queue.h"
#include "net/dns_sd.h"
#include "net/local_ip.h"
#include "search/search_service.h"
#include "server/backup_schedule.h"
#include "server/listing_cache.h"
#include "server/media_links.h"
#include "server/trash_sweep.h"
#include "stt/platform_whisper.h"
#include "stt/stt_service.h"
#include "sync/offline_capture_queue.h"
#include "sync/offline_drafts.h"
#include "sync/pairing_service.h"
#include "sync/sync_ledger.h"
#include "sync/sync_service.h"
#include "tools/platform_ffmpeg.h"
#include "tools/platform_ytdlp.h"
#include "tools/tool_bundler.h"
#include "users/users_service.h"

namespace zephra {

namespace {

// The answer to a CORS preflight, as the awaitable handle() hands back.
asio::awaitable<http::Response> preflight() {
    co_return http::preflightResponse();
}

// Lets the loop run other work (a screen repaint) before the next synchronous stage.
asio::awaitable<void> yieldToLoop() {
    // Posting puts this coroutine behind the handlers already queued on its executor, so they run
    // before it resumes.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace

ZephraServer::ZephraServer(asio::io_context& io, AppConfig& config, ToolResolver& resolver,
                           fs::path appDir, fs::path bundleDir)
    : io_(io),
      config_(config),
      resolver_(resolver),
      appDir_(std::move(appDir)),
      bundleDir_(std::move(bundleDir)),
      staticFiles_({bundleDir_ / "assets" / "web", bundleDir_, appDir_ / "assets" / "web"}),
      ideas_(std::make_unique<ideas::IdeaStore>(config_, appDir_, bundleDir_)),
      mediaLinks_(std::make_unique<MediaLinks>(appDir_ / MediaLinks::kKeyFileName)) {
    // Tags name this run: a client's tag from an earlier run never matches by chance.
    const std::string run = randomHex(6);
    draftsListing_ = std::make_unique<ListingCache>(run);
    packagesListing_ = std::make_unique<ListingCache>(run);
}

// Defined here because the header only forward-declares most component types, and unique_ptr needs
// the complete type to delete its object.
ZephraServer::~ZephraServer() = default;

// Called after createFolders() and before any stage or the listener starts, so no component or
// request of this run can be in the middle of a write whose temporary file would be removed.
void ZephraServer::_removeTemporaryLeftovers() const {
    // Files a write killed half-way left behind, in the folders the server writes whole files to:
    // the application and data folders themselves, the draft folders and the media tree.
    const ideas::IdeaStore& store = *ideas_;
    for (const auto* dir : {&appDir_, &store.dataDir(), &store.draftsDir(), &store.packagesDir(),
                            &store.trashDir(), &store.archiveDir()}) {
        removeTemporaryLeftovers(*dir, false);
    }
    removeTemporaryLeftovers(store.mediaDir(), true);
}

asio::awaitable<void> ZephraServer::start(Progress progress) {
    auto stage = [&](const std::string& text) -> asio::awaitable<void> {
        if (progress) progress(text);
        co_await yieldToLoop();
    };

    ideas_->createFolders();
    _removeTemporaryLeftovers();

    for (const ComponentStage& row : componentStages()) {
        if (row.status) co_await stage(row.status);
        try {
            (this->*row.start)();
        } catch (const std::exception& e) {
            if (row.abandon) row.abandon(*this);
            consoleLine(fmt::format(fmt::runtime(row.failureLine), e.what()));
        }
    }

    co_await stage("Starting HTTP server...");
    router_ = _buildRouter(true);
    routerWithoutUsers_ = _buildRouter(false);
    http_ = std::make_unique<http::HttpServer>(
        io_, [this](http::Request& req) { return handle(req); },
        http::ServerLimits::fromConfig(config_));
    http_->addCorsToAnswers();
    boundPort_ = http_->bind(config_.bind(), static_cast<std::uint16_t>(config_.port()));
    http_->start();

    _startMdns(boundPort_);

    // The address a browser can open: the bind address when it names one, else the LAN address.
    consoleLine(fmt::format("\n  Web App:    {}", reachableUrl(config_.bind(), boundPort_)));
    consoleLine(fmt::format("\nZephrahold v{} running on port {}", appVersion, boundPort_));
}

asio::awaitable<void> ZephraServer::stop() {
    // Components started by start() are stopped here in reverse dependency order.
    // (after the sync service and ledger, before the job worker) The users service object stays
    // until the server goes: routes still hold it, and a request caught mid-way finds it closed.
    if (backups_) backups_->stop();
    if (historyFollower_) historyFollower_->stop();
    if (trashSweep_) trashSweep_->stop();
    if (search_) search_->stop();
    if (syncService_) co_await syncService_->stop();
    if (syncLedger_) syncLedger_->close();
    if (users_) users_->close();
    if (jobQueue_) jobQueue_->stopWorker();
    if (mdns_) {
        mdns_->stop();
        mdns_.reset();
    }
    if (http_) {
        http_->close();
        http_.reset();
    }
    consoleLine("\nZephrahold stopped.");
    co_return;
}

void ZephraServer::_startMdns(int port) {
    // Advertising is optional: if the constructor throws, mdns_ stays empty, a console line
    // reports it and start-up continues.
    try {
        mdns_ = std::make_unique<ServiceAdvertisement>("Zephrahold", "_zephrahold._tcp", port);
        consoleLine(fmt::format("[OK] mDNS: advertising _zephrahold._tcp on port {}", port));
    } catch (const std::exception&) {
        consoleLine("[--] mDNS: dns-sd not available");
    }
}

// Not a coroutine: the route's own awaitable is handed back, so a request passes through one
// coroutine frame fewer. The connection adds the CORS headers to every answer.
asio::awaitable<http::Response> ZephraServer::handle(http::Request& request) {
    if (request.method == "OPTIONS") return preflight();
    return (users_ ? router_ : routerWithoutUsers_).dispatch(request);
}

ZephraServer::TokenKind ZephraServer::presentedToken(const http::Request& request) const {
    const std::string_view serverToken = config_.authTokenView();
    // The token's digest is made again only when the configured token changed (comparing the two
    // server-side texts tells a client nothing).
    if (!serverTokenDigest_ || serverTokenDigest_->secret() != serverToken) {
        serverTokenDigest_.emplace(serverToken);
    }
    // The server token counts wherever it is presented, before a device token in the header.
    std::string_view auth = request.header("Authorization");
    const bool bearer = auth.substr(0, 7) == "Bearer ";
    if (bearer && !serverToken.empty() && serverTokenDigest_->matches(auth.substr(7))) {
        return TokenKind::Server;
    }
    if (auto q = request.queryParam("token")) {
        if (!serverToken.empty() && serverTokenDigest_->matches(*q)) return TokenKind::Server;
    }
    if (bearer && peerTokenCheck_ && peerTokenCheck_(auth.substr(7))) return TokenKind::Peer;
    return TokenKind::None;
}

bool ZephraServer::hasSignedMediaLink(const http::Request& request) {
    const auto expires = request.queryParam("expires");
    const auto signature = request.queryParam("signature");
    if (!expires || !signature || request.params.empty()) return false;
    const auto relative = http::percentDecode(request.params.front());
    return relative && mediaLinks_->valid(*relative, *expires, *signature);
}

bool ZephraServer::_isStaticFile(std::string_view path) {
    return http::isStaticFile(path);
}

http::Response ZephraServer::_serveFile(std::string_view name, std::string_view contentType) const {
    return staticFiles_.serve(name, contentType);
}

}  // namespace zephra
