// ZephraServer: one running server. Lays out the data directories, starts the optional components
// one by one (each behind its own failure guard), binds the HTTP listener, advertises itself on
// the local network and answers every request through the CORS layer and the ordered route table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "core/tokens.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "http/static_files.h"
#include "ideas/idea_store.h"
#include "tools/tool_resolver.h"
#include "users/user_record.h"

namespace zephra {

namespace http {
class HttpServer;
}
class BackupSchedule;
class TrashSweep;
class JobQueue;
class ListingCache;
class MediaLinks;
class PlatformFfmpeg;
class PlatformWhisper;
class PlatformYtdlp;
class ServiceAdvertisement;
class SttService;
class SyncLedger;
class SyncService;
class ToolBundler;
class UsersService;
namespace history {
class HistoryFollower;
class HistoryStore;
}  // namespace history
namespace search {
class SearchService;
}
namespace sync {
class OfflineCaptureQueue;
class OfflineDrafts;
class PairingService;
}  // namespace sync

namespace fs = std::filesystem;
namespace asio = boost::asio;

class ZephraServer {
  public:
    using Progress = std::function<void(const std::string&)>;
    // Tells whether a bearer token belongs to a paired peer (set by the sync component).
    using PeerTokenCheck = std::function<bool(std::string_view)>;

    ZephraServer(asio::io_context& io, AppConfig& config, ToolResolver& resolver, fs::path appDir,
                 fs::path bundleDir);
    ~ZephraServer();

    asio::awaitable<void> start(Progress progress);
    asio::awaitable<void> stop();

    // The token a request presents: the server token (Bearer header or `token` query), a paired
    // device's token (Bearer header only), or none. Where it counts is the route row's access
    // (server_route.h); nothing here looks at the path.
    enum class TokenKind { None, Server, Peer };
    TokenKind presentedToken(const http::Request& request) const;
    // True when the request presents the server token or a paired device's token.
    bool _checkAuth(const http::Request& request) const {
        return presentedToken(request) != TokenKind::None;
    }
    static bool _isStaticFile(std::string_view path);
    http::Response _serveFile(std::string_view name, std::string_view contentType = {}) const;
    // True when the request's query carries a valid signed link to the media file its captured
    // path names (MediaLinks).
    bool hasSignedMediaLink(const http::Request& request);
    MediaLinks& mediaLinks() { return *mediaLinks_; }
    // The route table; the users routes only withUsers.
    http::Router _buildRouter(bool withUsers);

    // The full request pipeline: the preflight, else the router (the HTTP server adds the CORS
    // headers to every answer). The row's access check runs in this call, so a failure may be
    // thrown by the call as well as by the awaited answer.
    asio::awaitable<http::Response> handle(http::Request& request);

    AppConfig& config() { return config_; }
    const AppConfig& config() const { return config_; }
    ToolResolver& resolver() { return resolver_; }
    asio::io_context& io() { return io_; }
    const fs::path& appDir() const { return appDir_; }
    const fs::path& bundleDir() const { return bundleDir_; }
    std::uint16_t boundPort() const { return boundPort_; }

    // The data folder's owner (its folders are made by start()).
    ideas::IdeaStore& ideas() { return *ideas_; }
    const ideas::IdeaStore& ideas() const { return *ideas_; }
    // The answers of GET /api/drafts and /api/packages, kept per catalogue generation.
    ListingCache& draftsListingCache() { return *draftsListing_; }
    ListingCache& packagesListingCache() { return *packagesListing_; }

    void setPeerTokenCheck(PeerTokenCheck check) { peerTokenCheck_ = std::move(check); }

    // Optional components: nullptr when absent (not started, or failed to start).
    UsersService* users() { return users_.get(); }
    // Starts the users service on a server without one by creating the administrator "admin"
    // with this password; nothing when the store already holds an account. Throws when the store
    // cannot be opened. Tests hand in the store's clock.
    std::optional<UserRecord> startUsersWithFirstAdmin(
        const std::string& password,
        std::function<std::chrono::system_clock::time_point()> now = {});
    SttService* sttService() { return stt_.get(); }
    PlatformFfmpeg* ffmpeg() { return ffmpeg_.get(); }
    PlatformWhisper* whisper() { return whisper_.get(); }
    ToolBundler* toolBundler() { return toolBundler_.get(); }
    search::SearchService* searchService() { return search_.get(); }
    BackupSchedule* backups() { return backups_.get(); }
    // The version history; both nullptr while it is off (history.enabled false) or failed.
    history::HistoryStore* historyStore() { return historyStore_.get(); }
    history::HistoryFollower* historyFollower() { return historyFollower_.get(); }

    JobQueue* jobQueue() { return jobQueue_.get(); }
    SyncLedger* syncLedger() { return syncLedger_.get(); }
    SyncService* syncService() { return syncService_.get(); }
    // Made with the ledger in the sync stage; nullptr when sync start-up failed.
    sync::PairingService* pairingService() { return pairing_.get(); }
    sync::OfflineCaptureQueue* offlineCaptures() { return offlineCaptures_.get(); }
    sync::OfflineDrafts* offlineDrafts() { return offlineDrafts_.get(); }

  private:
    // One guarded start-up stage of an optional component (component_stages.cpp).
    struct ComponentStage {
        const char* status;                     // progress text before the stage, or nullptr
        void (ZephraServer::*start)();          // throws when the component cannot start
        void (*abandon)(ZephraServer& server);  // drops what a failed start left, or nullptr
        const char* failureLine;                // console line; {} is the error
    };
    static const std::vector<ComponentStage>& componentStages();
    void _startJobQueue();
    void _startUsers();
    void _startStt();
    void _startPlatformTools();
    void _startToolBundler();
    void _removeTemporaryLeftovers() const;
    void _startMdns(int port);
    void _startSync();
    void _startSearch();
    void _startBackups();
    void _startHistory();
    void _startTrashSweep();

    asio::io_context& io_;
    AppConfig& config_;
    ToolResolver& resolver_;
    fs::path appDir_;
    fs::path bundleDir_;
    http::StaticFiles staticFiles_;

    std::unique_ptr<ideas::IdeaStore> ideas_;
    std::unique_ptr<ListingCache> draftsListing_;
    std::unique_ptr<ListingCache> packagesListing_;

    PeerTokenCheck peerTokenCheck_;
    std::unique_ptr<MediaLinks> mediaLinks_;
    // The configured server token's digest, for the access check of every request.
    mutable std::optional<SecretDigest> serverTokenDigest_;
    std::unique_ptr<SyncLedger> syncLedger_;
    // Both offline stores hold the ledger, so they go before it.
    std::unique_ptr<sync::PairingService> pairing_;
    std::unique_ptr<sync::OfflineCaptureQueue> offlineCaptures_;
    std::unique_ptr<sync::OfflineDrafts> offlineDrafts_;
    // Kept until the server goes (like the users service): a request caught mid-way still
    // finds it, stopped.
    std::unique_ptr<SyncService> syncService_;
    std::unique_ptr<UsersService> users_;
    // Reads comments through users_, so it goes first.
    std::unique_ptr<search::SearchService> search_;
    std::unique_ptr<BackupSchedule> backups_;
    std::unique_ptr<history::HistoryStore> historyStore_;
    std::unique_ptr<history::HistoryFollower> historyFollower_;
    std::unique_ptr<TrashSweep> trashSweep_;
    // Destroyed in reverse: the bundler, the whisper wrapper (holds the speech service), the
    // speech service (holds the ffmpeg wrapper, ends a recognition in progress), ffmpeg.
    std::unique_ptr<PlatformFfmpeg> ffmpeg_;
    std::unique_ptr<SttService> stt_;
    std::unique_ptr<PlatformWhisper> whisper_;
    std::unique_ptr<PlatformYtdlp> ytdlp_;
    std::unique_ptr<ToolBundler> toolBundler_;
    // Holds the speech service and the wrappers, so it goes first.
    std::unique_ptr<JobQueue> jobQueue_;
    http::Router router_;
    // Answers while the users service is absent (it can start later, see startUsersWithFirstAdmin).
    http::Router routerWithoutUsers_;
    std::unique_ptr<http::HttpServer> http_;
    std::unique_ptr<ServiceAdvertisement> mdns_;
    std::uint16_t boundPort_ = 0;
};

}  // namespace zephra
