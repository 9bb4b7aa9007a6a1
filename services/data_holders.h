// The auto-disposed state holders that screens watch: drafts, jobs and statistics (network first,
// the local cache as fall-back) and the live event stream. ClientState hands them out as shared
// handles; the last view that lets go deletes the holder, and the next read computes it afresh.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace zephra::services {

class ApiClient;
class EventStream;
class LocalStore;

// {"total_drafts": 0, "total_packages": 0, "active_jobs": 0, "status": "offline"}.
QJsonObject offlineStats();

// One fetched value. Its computation never fails: on any fetch error it serves the cache, or
// an empty list / the offline statistics placeholder. Decoding the reply and reading or writing
// the cache run off the interface thread; the value is published on the holder's thread.
class FetchHolder : public QObject {
    Q_OBJECT

  public:
    enum class Kind { drafts, jobs, stats };

    // Starts the first computation at once. The holder may outlive the client state: it then
    // serves what the (closed) store gives, an empty value.
    FetchHolder(Kind kind, ApiClient* api, std::shared_ptr<LocalStore> store,
                QObject* parent = nullptr);

    Kind kind() const { return kind_; }
    // How many drafts a long listing publishes first, before the whole list is decoded.
    static constexpr int draftsHeadCount = 100;

    // True until the first computation finished (value() is then empty).
    bool loading() const { return loading_; }
    // False while value() holds only the first drafts of a long listing (changed() follows when
    // the whole list is in); true once a computation finished.
    bool complete() const { return complete_; }
    QJsonValue value() const { return value_; }
    QJsonArray list() const { return value_.toArray(); }
    QJsonObject object() const { return value_.toObject(); }
    // Runs the computation again (e.g. after a capture); the old value stays until it finishes.
    void invalidate();

  signals:
    void changed();

  private:
    void _compute();
    void _finish(const QJsonValue& value);
    // Reads the cache on the cache worker and publishes it unless a newer computation started.
    void _serveFallback(int generation);

    Kind kind_;
    QPointer<ApiClient> api_;
    std::shared_ptr<LocalStore> store_;
    QJsonValue value_;
    bool loading_ = true;
    bool complete_ = false;
    int generation_ = 0;
};

// The latest event of a new connection to the server's event stream.
class EventStreamHolder : public QObject {
    Q_OBJECT

  public:
    EventStreamHolder(ApiClient* api, QObject* parent = nullptr);
    ~EventStreamHolder() override;

    std::optional<QJsonObject> latest() const { return latest_; }
    std::optional<QString> error() const { return error_; }
    // The server is sending to this holder's connection.
    bool isOpened() const;

  signals:
    void event(const QJsonObject& event);
    void failed(const QString& error);

  private:
    EventStream* stream_ = nullptr;
    std::optional<QJsonObject> latest_;
    std::optional<QString> error_;
};

}  // namespace zephra::services
