// ZephraServer: one running server. Lays out the data directories, starts the optional components
// one by one (each behind its own failure guard), binds the HTTP listener, advertises itself on
// the local network and answers every request through the CORS layer and the ordered route table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "core/set_once.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "http/static_files.h"
#include "ideas/idea_catalogue.h"
#include "tools/tool_resolver.h"

namespace zephra {

namespace http {
class HttpServer;
}
class JobQueue;
class PlatformFfmpeg;
class PlatformWhisper;
class PlatformYtdlp;
class ServiceAdvertisement;
class SttService;
class SyncLedger;
class ToolBundler;
class UsersService;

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

    // Request conventions shared by every handler.
    bool _checkAuth(const http::Request& request) const;
    static http::Response _jsonResponse(const boost::json::value& body, unsigned status = 200);
    static http::Response _error(unsigned status, std::string_view message);
    // The body as a JSON object; throws (answered 500) when it is not one.
    static asio::awaitable<boost::json::object> _parseJson(http::Request& request);
    static bool _isStaticFile(std::string_view path);
    http::Response _serveFile(std::string_view name, std::string_view contentType = {}) const;
    http::Router _buildRouter();

    // The full request pipeline: CORS layer, then the router.
    asio::awaitable<http::Response> handle(http::Request& request);

    AppConfig& config() { return config_; }
    const AppConfig& config() const { return config_; }
    ToolResolver& resolver() { return resolver_; }
    asio::io_context& io() { return io_; }
    const fs::path& appDir() const { return appDir_; }
    const fs::path& bundleDir() const { return bundleDir_; }
    std::uint16_t boundPort() const { return boundPort_; }

    const fs::path& dataDir() const { return dataDir_.get(); }
    const fs::path& draftsDir() const { return draftsDir_.get(); }
    const fs::path& packagesDir() const { return packagesDir_.get(); }
    const fs::path& trashDir() const { return trashDir_.get(); }
    const fs::path& archiveDir() const { return archiveDir_.get(); }
    const fs::path& mediaDir() const { return mediaDir_.get(); }
    const fs::path& templateFile() const { return templateFile_.get(); }
    const fs::path& needClarificationFile() const { return needClarificationFile_.get(); }
    const fs::path& clarifiedFile() const { return clarifiedFile_.get(); }

    void setPeerTokenCheck(PeerTokenCheck check) { peerTokenCheck_ = std::move(check); }

    // Optional components: nullptr when absent (not started, or failed to start).
    UsersService* users() { return users_.get(); }
    SttService* sttService() { return stt_.get(); }
    PlatformFfmpeg* ffmpeg() { return ffmpeg_.get(); }
    PlatformWhisper* whisper() { return whisper_.get(); }
    ToolBundler* toolBundler() { return toolBundler_.get(); }

    // Idea store (zephra_server_ideas.cpp): the draft template, creating a draft from it (returns
    // the new file name) and the cached catalogue of the drafts and packages folders.
    std::string _getTemplate() const;
    std::string _createDraftFromTemplate(const std::string& title, const std::string& tags,
                                         const std::string& pitch = "",
                                         const std::string& originalFragment = "");
    ideas::IdeaCatalogue& ideaCatalogue();

    JobQueue* jobQueue() { return jobQueue_.get(); }
    SyncLedger* syncLedger() { return syncLedger_.get(); }

  private:
    void _layOutDirectories();
    void _startMdns(int port);
    void _startSync();

    asio::io_context& io_;
    AppConfig& config_;
    ToolResolver& resolver_;
    fs::path appDir_;
    fs::path bundleDir_;
    http::StaticFiles staticFiles_;

    SetOnce<fs::path> dataDir_{"dataDir"};
    SetOnce<fs::path> draftsDir_{"draftsDir"};
    SetOnce<fs::path> packagesDir_{"packagesDir"};
    SetOnce<fs::path> trashDir_{"trashDir"};
    SetOnce<fs::path> archiveDir_{"archiveDir"};
    SetOnce<fs::path> mediaDir_{"mediaDir"};
    SetOnce<fs::path> templateFile_{"templateFile"};
    SetOnce<fs::path> needClarificationFile_{"needClarificationFile"};
    SetOnce<fs::path> clarifiedFile_{"clarifiedFile"};

    PeerTokenCheck peerTokenCheck_;
    std::unique_ptr<SyncLedger> syncLedger_;
    std::unique_ptr<UsersService> users_;
    std::unique_ptr<ideas::IdeaCatalogue> ideaCatalogue_;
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
    std::unique_ptr<http::HttpServer> http_;
    std::unique_ptr<ServiceAdvertisement> mdns_;
    std::uint16_t boundPort_ = 0;
};

}  // namespace zephra
