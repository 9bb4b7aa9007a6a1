#include "services/client_state.h"

#include <QLoggingCategory>
#include <QStandardPaths>

#include "services/api_client.h"
#include "services/local_store.h"
#include "services/server_settings.h"

Q_LOGGING_CATEGORY(zephraClient, "zephrahold.client")

namespace zephra::services {

namespace {

// Holders handed to the screens are QObjects living on the UI thread: the last handle deletes
// the holder from the event loop, never in the middle of one of its own signals.
template <typename T>
std::shared_ptr<T> handleOf(T* holder) {
    // These holders have no parent, so this deleter is what frees them; until the event loop gets
    // to it, a released holder can exist beside its replacement.
    return std::shared_ptr<T>(holder, [](T* h) { h->deleteLater(); });
}

}  // namespace

ConnectionStatusHolder::ConnectionStatusHolder(ApiClient* api, QObject* parent) : QObject(parent) {
    connect(api, &ApiClient::statusChanged, this, [this](ConnectionStatus status) {
        value_ = status;
        emit changed(status);
    });
}

SyncStateHolder::SyncStateHolder(SyncEngine* engine, QObject* parent) : QObject(parent) {
    connect(engine, &SyncEngine::stateChanged, this, [this](SyncState state) {
        value_ = state;
        emit changed(state);
    });
}

PendingCountHolder::PendingCountHolder(LocalStore* store, SyncEngine* engine, QObject* parent)
    : QObject(parent), store_(store) {
    connect(engine, &SyncEngine::stateChanged, this, &PendingCountHolder::refresh);
    refresh();
}

void PendingCountHolder::refresh() {
    // Starting from the old value means a failed count leaves it in place and emits nothing.
    int count = value_;
    try {
        count = store_->pendingCount();
    } catch (const std::exception&) {
    }
    if (count == value_) return;
    value_ = count;
    emit changed(count);
}

ClientState::ClientState(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      api_(new ApiClient(this)),
      store_(std::make_shared<LocalStore>()),
      engine_(new SyncEngine(api_, store_.get(), this)),
      settings_(new ServerSettingsNotifier(api_, options_.settingsFile, this)),
      connection_(new ConnectionStatusHolder(api_, this)),
      syncState_(new SyncStateHolder(engine_, this)),
      pending_(new PendingCountHolder(store_.get(), engine_, this)) {
    // What the replay sent changed the server's lists: fetch them again.
    connect(engine_, &SyncEngine::replayed, this, [this](int) {
        invalidate(FetchHolder::Kind::drafts);
        invalidate(FetchHolder::Kind::stats);
        invalidate(FetchHolder::Kind::jobs);
        pending_->refresh();
    });
    if (options_.documentsDir.isEmpty()) {
        options_.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
}

ClientState::~ClientState() {
    // The engine and API client are QObject children, deleted only after store_ has been released,
    // though the engine was given its raw pointer; hence the explicit shutdown first.
    engine_->dispose();
    api_->dispose();
    store_->close();
}

ClientState::StartupReport ClientState::start() {
    StartupReport report;
    try {
        store_->init(options_.documentsDir);
    } catch (const std::exception& e) {
        report.storeError = QString::fromUtf8(e.what());
        qCWarning(zephraClient).noquote()
            << "[Zephrahold] Local store failed to open:" << *report.storeError;
    }
    // The constructor counted before the store was opened, so count again once init() has been
    // tried.
    pending_->refresh();
    try {
        settings_->load();
    } catch (const std::exception& e) {
        report.settingsError = QString::fromUtf8(e.what());
        qCWarning(zephraClient).noquote()
            << "[Zephrahold] Settings failed to load:" << *report.settingsError;
    }
    engine_->start();
    return report;
}

std::shared_ptr<FetchHolder> ClientState::_fetchHolder(FetchHolder::Kind kind,
                                                       std::weak_ptr<FetchHolder>& slot) {
    // A living holder is shared; an expired slot gets a new one, whose constructor starts fetching
    // at once.
    if (auto holder = slot.lock()) return holder;
    auto holder = handleOf(new FetchHolder(kind, api_, store_));
    slot = holder;
    return holder;
}

std::shared_ptr<FetchHolder> ClientState::drafts() {
    return _fetchHolder(FetchHolder::Kind::drafts, drafts_);
}

std::shared_ptr<FetchHolder> ClientState::jobs() {
    return _fetchHolder(FetchHolder::Kind::jobs, jobs_);
}

std::shared_ptr<FetchHolder> ClientState::stats() {
    return _fetchHolder(FetchHolder::Kind::stats, stats_);
}

void ClientState::invalidate(FetchHolder::Kind kind) {
    std::weak_ptr<FetchHolder>& slot = kind == FetchHolder::Kind::drafts ? drafts_
                                       : kind == FetchHolder::Kind::jobs ? jobs_
                                                                         : stats_;
    if (auto holder = slot.lock()) holder->invalidate();
}

std::shared_ptr<EventStreamHolder> ClientState::eventStream() {
    if (auto holder = events_.lock()) return holder;
    auto holder = handleOf(new EventStreamHolder(api_));
    // Kept weak, so that releasing the last handle still closes the connection.
    events_ = holder;
    return holder;
}

}  // namespace zephra::services
