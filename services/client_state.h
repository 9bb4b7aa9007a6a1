// The client services for one run: the API client, the local store, the sync engine and the
// connection settings (kept for the whole run), the latest connection status, sync state and
// pending count, and the auto-disposed data holders handed out to the screens.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "services/connection_status.h"
#include "services/data_holders.h"
#include "services/sync_engine.h"

namespace zephra::services {

class ApiClient;
class LocalStore;
class ServerSettingsNotifier;

// Latest value of a kept stream: empty until the first value is published.
class ConnectionStatusHolder : public QObject {
    Q_OBJECT

  public:
    explicit ConnectionStatusHolder(ApiClient* api, QObject* parent = nullptr);
    std::optional<ConnectionStatus> value() const { return value_; }

  signals:
    void changed(zephra::services::ConnectionStatus status);

  private:
    std::optional<ConnectionStatus> value_;
};

class SyncStateHolder : public QObject {
    Q_OBJECT

  public:
    explicit SyncStateHolder(SyncEngine* engine, QObject* parent = nullptr);
    std::optional<SyncState> value() const { return value_; }

  signals:
    void changed(zephra::services::SyncState state);

  private:
    std::optional<SyncState> value_;
};

// The local store's queue length, recomputed whenever the sync engine publishes a state (and
// when a screen queues an action and calls refresh).
class PendingCountHolder : public QObject {
    Q_OBJECT

  public:
    PendingCountHolder(LocalStore* store, SyncEngine* engine, QObject* parent = nullptr);
    int value() const { return value_; }
    void refresh();

  signals:
    void changed(int count);

  private:
    LocalStore* store_;
    int value_ = 0;
};

class ClientState : public QObject {
    Q_OBJECT

  public:
    struct Options {
        // Where the local store's folder lives; empty: the user's documents directory.
        QString documentsDir;
        // The preferences file; empty: the platform's default (see preferencesFile).
        QString settingsFile;
    };

    explicit ClientState(Options options, QObject* parent = nullptr);
    // Disposes of the API client and the sync engine and closes the local store.
    ~ClientState() override;

    // The start-up of the client services: opens the local store, loads the settings (which
    // configures the API client and starts its monitor), then starts the sync engine. A store
    // or settings failure is reported here (and on the debug console) and the rest still starts.
    struct StartupReport {
        std::optional<QString> storeError;
        std::optional<QString> settingsError;
    };
    StartupReport start();

    ApiClient* apiClient() const { return api_; }
    LocalStore* localStore() const { return store_.get(); }
    SyncEngine* syncEngine() const { return engine_; }
    ServerSettingsNotifier* serverSettings() const { return settings_; }
    ConnectionStatusHolder* connectionStatus() const { return connection_; }
    SyncStateHolder* syncState() const { return syncState_; }
    PendingCountHolder* pendingCount() const { return pending_; }

    // Auto-disposed holders: the same holder while any handle to it is alive, a new one
    // (computed afresh) after the last handle is gone.
    std::shared_ptr<FetchHolder> drafts();
    std::shared_ptr<FetchHolder> jobs();
    std::shared_ptr<FetchHolder> stats();
    // A new connection each time the holder is created.
    std::shared_ptr<EventStreamHolder> eventStream();
    // Marks a value stale: a living holder computes again; without one there is nothing to do,
    // the next reader computes afresh anyway.
    void invalidate(FetchHolder::Kind kind);

  private:
    std::shared_ptr<FetchHolder> _fetchHolder(FetchHolder::Kind kind,
                                              std::weak_ptr<FetchHolder>& slot);

    Options options_;
    ApiClient* api_;
    std::shared_ptr<LocalStore> store_;
    SyncEngine* engine_;
    ServerSettingsNotifier* settings_;
    ConnectionStatusHolder* connection_;
    SyncStateHolder* syncState_;
    PendingCountHolder* pending_;
    std::weak_ptr<FetchHolder> drafts_;
    std::weak_ptr<FetchHolder> jobs_;
    std::weak_ptr<FetchHolder> stats_;
    std::weak_ptr<EventStreamHolder> events_;
};

}  // namespace zephra::services
