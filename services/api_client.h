// The client's HTTP/JSON connection to one Zephrahold server: base address and bearer token, one
// method per server operation, the 10-second connection monitor and the event-stream reader.
// Everything runs on the thread that owns the client (the UI thread) without blocking it.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "services/api_error.h"
#include "services/connection_status.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QTimer;
class QUrl;

namespace zephra::services {

class EventStream;

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackUrl(const QUrl& url);

class ApiClient : public QObject {
    Q_OBJECT

  public:
    // Plain HTTP to this machine's loopback name at port 8004.
    static inline const QString defaultBaseUrl = QStringLiteral("http://localhost:8004");

    // Time limits of one whole exchange, and the monitor's period.
    struct Limits {
        std::chrono::milliseconds get{15000};
        std::chrono::milliseconds post{30000};
        std::chrono::milliseconds ping{5000};
        std::chrono::milliseconds monitorPeriod{10000};
    };

    using ValueCallback = std::function<void(const ApiResult<QJsonValue>&)>;
    using ObjectCallback = std::function<void(const ApiResult<QJsonObject>&)>;
    using ArrayCallback = std::function<void(const ApiResult<QJsonArray>&)>;

    explicit ApiClient(QObject* parent = nullptr);
    ~ApiClient() override;

    // Sets each value that is given; the other keeps its value. An empty token sends no
    // Authorization header.
    void configure(std::optional<QString> baseUrl, std::optional<QString> authToken);
    QString baseUrl() const { return baseUrl_; }
    bool hasToken() const { return !authToken_.isEmpty(); }
    // Result of the last ping or successful testConnection.
    bool connected() const { return connected_; }
    void setLimits(const Limits& limits) { limits_ = limits; }
    // The base address followed directly by the path (no separator added or removed). Qt's HTTP
    // layer sends redundant slashes of the path as one.
    QUrl urlFor(const QString& path) const;
    const Limits& limits() const { return limits_; }

    // Every callback runs on this object's thread, once, unless `context` was destroyed first
    // (pass the screen or service that waits for the answer).

    // GET /api/drafts: the reply when it is a JSON array, else an empty list.
    void getDrafts(QObject* context, ArrayCallback done);
    // GET /api/drafts for long listings: `head` gets the first `headCount` drafts as soon as the
    // reply is in, while the rest is still being decoded (only when there are more than
    // `headCount`); then `done` gets what getDrafts would give.
    void getDraftsInParts(int headCount, QObject* context, ArrayCallback head, ArrayCallback done);
    // GET /api/jobs: the reply when it is a JSON array, else an empty list.
    void getJobs(QObject* context, ArrayCallback done);
    // GET /api/stats: the reply, which must be a JSON object.
    void getStats(QObject* context, ObjectCallback done);
    // POST /api/drafts/new {"title", "tags"}; `tags` is one comma-separated text.
    void createDraft(const QString& title, const QString& tags, QObject* context,
                     ObjectCallback done);
    // POST /api/drafts/save {"filename", "content"}.
    void saveDraft(const QString& filename, const QString& content, QObject* context,
                   ObjectCallback done);
    // POST /api/drafts/delete {"filename"}.
    void deleteDraft(const QString& filename, QObject* context, ObjectCallback done);
    // POST /api/drafts/score: "filename" followed by every member of `scores` at the top level.
    void scoreDraft(const QString& filename, const QJsonObject& scores, QObject* context,
                    ObjectCallback done);
    // POST /api/drafts/archive {"filename"}.
    void archiveDraft(const QString& filename, QObject* context, ObjectCallback done);
    // POST /api/drafts/promote {"filename"}.
    void promoteDraft(const QString& filename, QObject* context, ObjectCallback done);
    // POST /api/media/upload, multipart: the field "idea" and the file at `path` as "file" under
    // `name`. A file that cannot be read fails the call without sending anything.
    void uploadMedia(const QString& idea, const QString& path, const QString& name,
                     QObject* context, ObjectCallback done);
    // GET /api/search?q={query}&limit={limit}: the full-text search over drafts and packages.
    void search(const QString& query, int limit, QObject* context, ObjectCallback done);
    // POST /api/media/ingest {"url", "idea"}.
    void ingest(const QString& idea, const QString& url, QObject* context, ObjectCallback done);
    // POST /api/jobs/{id}/retry with the body {}.
    void retryJob(qint64 jobId, QObject* context, ObjectCallback done);
    // GET /api/ping (5 s): on 200 marks the client connected, publishes `connected` (also when
    // already connected) and returns the reply; another status fails with "Server returned
    // {code}".
    void testConnection(QObject* context, ObjectCallback done);

    // Opens GET /api/events and returns its reader at once (owned by `parent`). There is no
    // automatic reconnection: ask for a new stream to reconnect.
    EventStream* eventStream(QObject* parent);

    // Cancels a running monitor, pings at once, then every 10 s; publishes changes only.
    void startConnectionMonitor();
    void stopConnectionMonitor();
    bool monitorRunning() const;
    // Stops the monitor and closes the status channel: nothing is published afterwards.
    void dispose();

  signals:
    // The status channel: every connection change (and every successful testConnection).
    void statusChanged(zephra::services::ConnectionStatus status);

  private:
    QNetworkRequest _request(const QString& path) const;
    void _getJson(const QString& path, QObject* context, ValueCallback done);
    void _getDecoded(const QString& path, int headCount, QObject* context, ValueCallback head,
                     ValueCallback done);
    void _postJson(const QString& path, const QByteArray& body, QObject* context,
                   ObjectCallback done);
    void _getArray(const QString& path, QObject* context, ArrayCallback done);
    void _ping();
    void _publish(ConnectionStatus status);

    QNetworkAccessManager* manager_;
    QTimer* monitor_;
    QString baseUrl_ = defaultBaseUrl;
    QString authToken_;
    bool connected_ = false;
    bool disposed_ = false;
    Limits limits_;
};

}  // namespace zephra::services
