// The server's optional components in start-up order. Each row is one guarded stage: the status
// text shown before it (none for a stage that shares the previous one's), the step that starts
// the component, the step that drops what a failed start left, and the console line of a failure.
// A failing stage never stops the server: the component is simply absent afterwards, and the
// routes that need it answer 503.
#include <fmt/format.h>

#include "core/log.h"
#include "jobs/job_queue.h"
#include "search/search_service.h"
#include "server/search_routes.h"
#include "server/zephra_server.h"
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
#include "users/users_startup.h"

namespace zephra {

// The order of the rows matters. The job queue comes first because the speech-to-text and platform
// tool steps hand it their services, and speech-to-text comes before the platform tools, which use
// it. Moving a row up can leave such a link unset without any error, since the steps skip what is
// absent. The {} in each failure line takes the error text.
const std::vector<ZephraServer::ComponentStage>& ZephraServer::componentStages() {
    static const std::vector<ComponentStage> rows = {
        {"Initializing job queue...", &ZephraServer::_startJobQueue,
         [](ZephraServer& s) { s.jobQueue_.reset(); }, "[--] Job queue init failed: {}"},
        {"Starting sync engine...", &ZephraServer::_startSync,
         [](ZephraServer& s) {
             // The service goes first, since its hooks hold plain pointers to the capture queue,
             // the offline drafts and the ledger. The ledger goes last because the service and the
             // offline drafts were given references to it.
             s.syncService_.reset();
             s.offlineDrafts_.reset();
             s.offlineCaptures_.reset();
             s.pairing_.reset();
             s.syncLedger_.reset();
         },
         "  [--] Sync engine init failed: {}"},
        {"Initializing users...", &ZephraServer::_startUsers,
         [](ZephraServer& s) { s.users_.reset(); }, "  [--] Users service init failed: {}"},
        {"Initializing speech-to-text...", &ZephraServer::_startStt,
         [](ZephraServer& s) { s.stt_.reset(); }, "  [--] STT service init failed: {}"},
        {"Initializing platform tools...", &ZephraServer::_startPlatformTools, nullptr,
         "  [--] Platform tools init failed: {}"},
        {nullptr, &ZephraServer::_startToolBundler, [](ZephraServer& s) { s.toolBundler_.reset(); },
         "  [--] Tool bundler init failed: {}"},
        {nullptr, &ZephraServer::_startSearch, [](ZephraServer& s) { s.search_.reset(); },
         "  [--] Search index init failed: {}"},
    };
    return rows;
}

void ZephraServer::_startJobQueue() {
    jobQueue_ = std::make_unique<JobQueue>(io_.get_executor(), config_, *ideas_,
                                           ideas_->dataDir() / "zephrahold_jobs.db", resolver_);
    jobQueue_->startWorker();
    // Only reports which tools were found; a missing one does not fail the stage. Entries with
    // "_source" in their key are skipped, and a value that is not a boolean counts as not found.
    for (const auto& [key, value] : resolver_.checkAllTools()) {
        if (std::string_view(key).find("_source") != std::string_view::npos) continue;
        const bool ok = value.is_bool() && value.get_bool();
        consoleLine(fmt::format("  [{}] {}", ok ? "OK" : "--", std::string_view(key)));
    }
}

void ZephraServer::_startUsers() {
    // Assigned only when the call returns, so a throw leaves users_ empty.
    users_ = openUsersService(config_, ideas_->dataDir());
    consoleLine("  [OK] Users service");
}

// Opens the users database with the given password for a first admin, and keeps the service only
// if this call created that admin. The service stays local until then, so a refusal or an
// exception leaves users_ as it was.
std::optional<UserRecord> ZephraServer::startUsersWithFirstAdmin(const std::string& password) {
    auto users = std::make_unique<UsersService>(ideas_->dataDir() / "users.db",
                                                [&password] { return password; });
    // No admin was created by this opening, so the password was not used for one. The database is
    // closed again and the caller gets nothing.
    if (!users->createdInitialAdmin()) {
        users->close();
        return std::nullopt;
    }
    auto admin = users->getUserByUsername("admin");
    users_ = std::move(users);
    consoleLine("  [OK] Users service");
    return admin;
}

void ZephraServer::_startStt() {
    stt_ = std::make_unique<SttService>(appDir_ / "models", resolver_, "base",
                                        ModelHosts::fromConfig(config_));
    // Finding no backend is not a failure: the service stays and the line says "none available".
    const auto backend = stt_->selectBestBackend();
    consoleLine(fmt::format("  [OK] STT service (backend: {})",
                            backend ? backendName(*backend) : "none available"));
    // The queue is null when its own stage failed; speech-to-text then runs without it.
    if (jobQueue_) jobQueue_->setSttService(stt_.get());
}

// Makes the three tools, then links them to the queue and to speech-to-text where those exist. The
// server owns the tools; the others get plain pointers, so the tools must live as long as they are
// used.
void ZephraServer::_startPlatformTools() {
    ffmpeg_ = std::make_unique<PlatformFfmpeg>(resolver_);
    ytdlp_ = std::make_unique<PlatformYtdlp>(resolver_);
    // Gets a null pointer when the speech-to-text stage failed.
    whisper_ = std::make_unique<PlatformWhisper>(stt_.get());
    if (jobQueue_) {
        jobQueue_->setFfmpeg(ffmpeg_.get());
        jobQueue_->setYtdlp(ytdlp_.get());
        jobQueue_->setWhisper(whisper_.get());
    }
    if (stt_) stt_->setFfmpeg(ffmpeg_.get());
    consoleLine("  [OK] Platform tools (desktop CLI)");
}

// Builds the sync parts from the bottom up: the ledger, then what works on it, then the hooks, and
// the service that takes them. The service is started before drafts are observed, because the
// observer calls it.
void ZephraServer::_startSync() {
    syncLedger_ = std::make_unique<SyncLedger>(ideas_->dataDir() / SyncLedger::kFileName);
    // Devices paired by PIN pass with their token until they are removed.
    setPeerTokenCheck([ledger = syncLedger_.get()](std::string_view token) {
        try {
            // A closed ledger or an exception while looking counts as not paired, so a failing
            // check refuses the device.
            return ledger->isOpen() && ledger->isPairedPeerToken(token);
        } catch (const std::exception&) {
            return false;
        }
    });
    pairing_ = std::make_unique<sync::PairingService>(sync::PairingService::kDefaultLifetime);
    offlineCaptures_ =
        std::make_unique<sync::OfflineCaptureQueue>(*ideas_, syncLedger_->deviceId());
    offlineDrafts_ = std::make_unique<sync::OfflineDrafts>(*syncLedger_, *ideas_);
    SyncFolders folders = SyncFolders::of(*ideas_);
    // Captures are flushed before any peer is contacted, offline drafts once a peer answered.
    OfflineHooks offline;
    // The hooks capture plain pointers, not this, and are moved into the service below. They rely
    // on the queue, the drafts and the ledger outliving it, which is why the failure step drops
    // the service first.
    offline.flushCaptures = [queue = offlineCaptures_.get(), ledger = syncLedger_.get()] {
        return queue->flush(*ledger);
    };
    // Kept apart from the captures because the service runs the two at different moments.
    offline.flushDrafts = [drafts = offlineDrafts_.get(), ledger = syncLedger_.get()] {
        return drafts->flush(*ledger);
    };
    offline.queuedCaptures = [queue = offlineCaptures_.get()] {
        return static_cast<std::int64_t>(queue->size());
    };
    offline.queuedDraftText = [queue = offlineCaptures_.get()](const std::string& id,
                                                               const std::string& text) {
        return queue->holdsDraftText(id, text);
    };
    syncService_ = std::make_unique<SyncService>(io_.get_executor(), config_, std::move(folders),
                                                 *syncLedger_, std::move(offline));
    syncService_->start();
    // Drafts changed through the routes and the pipeline enter the ledger when
    // sync.record_local_edits is on.
    ideas_->setDraftObserver(
        [service = syncService_.get()](std::string_view action, const fs::path& draft) {
            // An error in recording is only logged, so it does not fail the draft change that was
            // reported; the edit is then missing from the ledger.
            try {
                service->recordLocalEdit(std::string(action), draft);
            } catch (const std::exception& e) {
                consoleLine(fmt::format("[--] Failed to record local edit of {}: {}",
                                        draft.filename().string(), e.what()));
            }
        });
    consoleLine(fmt::format("  [OK] Sync engine (device: {})", syncLedger_->deviceName()));
}

// Builds the index service over the drafts and packages folders and connects it to the comments
// before starting it.
void ZephraServer::_startSearch() {
    search_ = std::make_unique<search::SearchService>(io_.get_executor(), ideas_->dataDir(),
                                                      ideas_->draftsDir(), ideas_->packagesDir());
    // Comments are indexed while the users service runs (it may start later, from the Team page).
    search_->setCommentSource([this](search::DocKind kind, const std::string& name) {
        // users_ is looked at on each call, not once when the source is set, so comments appear as
        // soon as the users service exists. Until then each entity has an empty comment text.
        return users_
                   ? search_routes::commentsText(*users_, std::string(search::kindText(kind)), name)
                   : std::string();
    });
    // Started after the comment source is set; otherwise the first build could miss the comments.
    search_->start();
    consoleLine(search_->rebuilt() ? "  [OK] Search index (building from the files)"
                                   : "  [OK] Search index");
}

void ZephraServer::_startToolBundler() {
    // Takes its download hosts from the configuration. Like the stage before and after it, it can
    // fail without affecting the others.
    toolBundler_ = std::make_unique<ToolBundler>(appDir_, ReleaseHosts::fromConfig(config_));
    consoleLine("  [OK] Tool bundler");
}

}  // namespace zephra
