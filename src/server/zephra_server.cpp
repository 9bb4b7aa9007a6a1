#include "server/zephra_server.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_util.h"
#include "core/log.h"
#include "core/tokens.h"
#include "core/version.h"
#include "http/cors.h"
#include "http/http_server.h"
#include "jobs/job_queue.h"
#include "net/dns_sd.h"
#include "net/local_ip.h"
#include "stt/stt_service.h"
#include "sync/sync_ledger.h"
#include "tools/platform_ffmpeg.h"
#include "tools/platform_whisper.h"
#include "tools/platform_ytdlp.h"
#include "tools/tool_bundler.h"
#include "users/users_service.h"
#include "users/users_startup.h"

namespace zephra {

namespace {

// Lets the loop run other work (a screen repaint) before the next synchronous stage.
asio::awaitable<void> yieldToLoop() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

void createDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error(
            fmt::format("Creation failed, path = '{}' ({})", dir.string(), ec.message()));
    }
}

}  // namespace

ZephraServer::ZephraServer(asio::io_context& io, AppConfig& config, ToolResolver& resolver,
                           fs::path appDir, fs::path bundleDir)
    : io_(io),
      config_(config),
      resolver_(resolver),
      appDir_(std::move(appDir)),
      bundleDir_(std::move(bundleDir)),
      staticFiles_({bundleDir_ / "assets" / "web", bundleDir_, appDir_ / "assets" / "web"}) {}

ZephraServer::~ZephraServer() = default;

void ZephraServer::_layOutDirectories() {
    const std::string configured = config_.dataDir();
    const fs::path data = configured.empty() ? appDir_ : fs::path(configured);
    dataDir_.set(data);
    draftsDir_.set(data / "DRAFTS");
    packagesDir_.set(data / "PACKAGES");
    trashDir_.set(data / "_TRASH");
    archiveDir_.set(data / "_ARCHIVE");
    mediaDir_.set(data / config_.mediaStoragePath());
    templateFile_.set(data / "000_TEMPLATE.md");
    needClarificationFile_.set(data / "NEEDCLARIFICATION.md");
    clarifiedFile_.set(data / "clarified.md");
    for (const auto* dir :
         {&draftsDir(), &packagesDir(), &trashDir(), &archiveDir(), &mediaDir()}) {
        createDirectory(*dir);
    }
}

asio::awaitable<void> ZephraServer::start(Progress progress) {
    auto stage = [&](const std::string& text) -> asio::awaitable<void> {
        if (progress) progress(text);
        co_await yieldToLoop();
    };

    _layOutDirectories();

    // Optional components add their stages here, in start-up order, each in its own guard.
    co_await stage("Initializing job queue...");
    try {
        jobQueue_ = std::make_unique<JobQueue>(io_.get_executor(), config_, dataDir(),
                                               dataDir() / "zephrahold_jobs.db", resolver_);
        jobQueue_->startWorker();
        for (const auto& [key, value] : resolver_.checkAllTools()) {
            if (std::string_view(key).find("_source") != std::string_view::npos) continue;
            const bool ok = value.is_bool() && value.get_bool();
            consoleLine(fmt::format("  [{}] {}", ok ? "OK" : "--", std::string_view(key)));
        }
    } catch (const std::exception& e) {
        jobQueue_.reset();
        consoleLine(fmt::format("[--] Job queue init failed: {}", e.what()));
    }

    co_await stage("Starting sync engine...");
    _startSync();

    co_await stage("Initializing users...");
    try {
        users_ = openUsersService(config_, dataDir());
        consoleLine("  [OK] Users service");
    } catch (const std::exception& e) {
        users_.reset();
        consoleLine(fmt::format("  [--] Users service init failed: {}", e.what()));
    }

    co_await stage("Initializing speech-to-text...");
    try {
        stt_ = std::make_unique<SttService>(appDir_ / "models", resolver_, "base",
                                            ModelHosts::fromConfig(config_));
        const auto backend = stt_->selectBestBackend();
        consoleLine(fmt::format("  [OK] STT service (backend: {})",
                                backend ? backendName(*backend) : "none available"));
        if (jobQueue_) jobQueue_->setSttService(stt_.get());
    } catch (const std::exception& e) {
        stt_.reset();
        consoleLine(fmt::format("  [--] STT service init failed: {}", e.what()));
    }

    co_await stage("Initializing platform tools...");
    try {
        ffmpeg_ = std::make_unique<PlatformFfmpeg>(resolver_);
        ytdlp_ = std::make_unique<PlatformYtdlp>(resolver_);
        whisper_ = std::make_unique<PlatformWhisper>(stt_.get());
        if (jobQueue_) {
            jobQueue_->setFfmpeg(ffmpeg_.get());
            jobQueue_->setYtdlp(ytdlp_.get());
            jobQueue_->setWhisper(whisper_.get());
        }
        if (stt_) stt_->setFfmpeg(ffmpeg_.get());
        consoleLine("  [OK] Platform tools (desktop CLI)");
    } catch (const std::exception& e) {
        consoleLine(fmt::format("  [--] Platform tools init failed: {}", e.what()));
    }

    try {
        toolBundler_ = std::make_unique<ToolBundler>(appDir_, ReleaseHosts::fromConfig(config_));
        consoleLine("  [OK] Tool bundler");
    } catch (const std::exception& e) {
        toolBundler_.reset();
        consoleLine(fmt::format("  [--] Tool bundler init failed: {}", e.what()));
    }

    co_await stage("Starting HTTP server...");
    router_ = _buildRouter();
    http_ =
        std::make_unique<http::HttpServer>(io_, [this](http::Request& req) { return handle(req); });
    boundPort_ = http_->bind(config_.bind(), static_cast<std::uint16_t>(config_.port()));
    http_->start();

    _startMdns(boundPort_);

    const std::string ip = co_await getLocalIp();
    consoleLine(fmt::format("\n  Web App:    http://{}:{}", ip, boundPort_));
    consoleLine(fmt::format("\nZephrahold v{} running on port {}", appVersion, boundPort_));
}

asio::awaitable<void> ZephraServer::stop() {
    // Components started by start() are stopped here in reverse dependency order.
    // (after the sync service and ledger, before the job worker) The users service object stays
    // until the server goes: routes still hold it, and a request caught mid-way finds it closed.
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

void ZephraServer::_startSync() {
    try {
        syncLedger_ = std::make_unique<SyncLedger>(dataDir() / SyncLedger::kFileName);
        // Devices paired by PIN pass with their token until they are revoked.
        setPeerTokenCheck([ledger = syncLedger_.get()](std::string_view token) {
            try {
                return ledger->isOpen() && ledger->isPairedPeerToken(token);
            } catch (const std::exception&) {
                return false;
            }
        });
        consoleLine(fmt::format("  [OK] Sync engine (device: {})", syncLedger_->deviceName()));
    } catch (const std::exception& e) {
        consoleLine(fmt::format("  [--] Sync engine init failed: {}", e.what()));
    }
}

void ZephraServer::_startMdns(int port) {
    try {
        mdns_ = std::make_unique<ServiceAdvertisement>("Zephrahold", "_zephrahold._tcp", port);
        consoleLine(fmt::format("[OK] mDNS: advertising _zephrahold._tcp on port {}", port));
    } catch (const std::exception&) {
        consoleLine("[--] mDNS: dns-sd not available");
    }
}

asio::awaitable<http::Response> ZephraServer::handle(http::Request& request) {
    if (request.method == "OPTIONS") co_return http::preflightResponse();
    http::Response response = co_await router_.dispatch(request);
    http::addCorsHeaders(response);
    co_return response;
}

bool ZephraServer::_checkAuth(const http::Request& request) const {
    std::string_view path = request.path;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty() || path == "api/ping" || path == "api/sync/pair" || path == "api/auth/login") {
        return true;
    }
    if (path.substr(0, 4) != "api/" && path.substr(0, 6) != "media/" && _isStaticFile(path)) {
        return true;
    }
    const std::string serverToken = config_.authToken();
    std::string_view auth = request.header("Authorization");
    if (auth.substr(0, 7) == "Bearer ") {
        std::string_view token = auth.substr(7);
        if (!serverToken.empty() && constantTimeEquals(token, serverToken)) return true;
        if (peerTokenCheck_ && peerTokenCheck_(token)) return true;
    }
    if (auto q = request.queryParam("token")) {
        if (!serverToken.empty() && constantTimeEquals(*q, serverToken)) return true;
    }
    return false;
}

http::Response ZephraServer::_jsonResponse(const boost::json::value& body, unsigned status) {
    return http::jsonResponse(body, status);
}

http::Response ZephraServer::_error(unsigned status, std::string_view message) {
    return http::errorResponse(status, message);
}

asio::awaitable<boost::json::object> ZephraServer::_parseJson(http::Request& request) {
    std::string text = co_await request.readBody();
    boost::json::value v = parseJson(text);
    if (!v.is_object()) throw std::invalid_argument("The request body is not a JSON object");
    co_return std::move(v.get_object());
}

bool ZephraServer::_isStaticFile(std::string_view path) {
    return http::isStaticFile(path);
}

http::Response ZephraServer::_serveFile(std::string_view name, std::string_view contentType) const {
    return staticFiles_.serve(name, contentType);
}

}  // namespace zephra
