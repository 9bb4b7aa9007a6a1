/*
 * Speaks the server's HTTP API: a call builds its request from the base address and token held
 * here, hands it to sendHttp with a time limit, and gives the callback either a value or an
 * ApiError. Replies to GET calls for data are decoded on a pool thread, replies to POST calls
 * directly in the network callback. Beside this a timer pings the server; it and testConnection()
 * share connected_ and report through statusChanged. Call configure() before the first request;
 * dispose() ends the monitor for good.
 */
#include "services/api_client.h"

#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "services/event_stream.h"
#include "services/http_call.h"
#include "services/json_body.h"
#include "services/json_head.h"

namespace zephra::services {

namespace {

// Turns an outcome into the JSON value of a 200, or the error the caller sees.
ApiResult<QJsonValue> decodeOutcome(const HttpOutcome& outcome) {
    // The checks run from the outside in: no answer, 401, any other status, then the JSON. The
    // value is set only after the last one, so even a 201 or a 204 comes out as an error.
    ApiResult<QJsonValue> result;
    if (!outcome.answered()) {
        result.error = ApiError{outcome.timedOut ? ApiErrorKind::Timeout : ApiErrorKind::Network, 0,
                                outcome.networkError.value_or(QString())};
        return result;
    }
    // Must come before the general status test, which would otherwise report a 401 as an ordinary
    // Status error.
    if (outcome.status == 401) {
        result.error = ApiError{ApiErrorKind::Unauthorized, 401, QString::fromUtf8(outcome.body)};
        return result;
    }
    if (outcome.status != 200) {
        result.error =
            ApiError{ApiErrorKind::Status, outcome.status, QString::fromUtf8(outcome.body)};
        return result;
    }
    // A JSON text may be any value; QJsonDocument reads objects and arrays only, so the body
    // is read as the single element of an array.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + outcome.body + "\n]", &parseError);
    // The size test catches what the wrapping lets through: an empty body parses as an array of no
    // elements, and a body of 1,2 as an array of two.
    if (parseError.error != QJsonParseError::NoError || doc.array().size() != 1) {
        result.error = ApiError{ApiErrorKind::Decode, 200,
                                QStringLiteral("FormatException: reply is not JSON (%1)")
                                    .arg(parseError.errorString())};
        return result;
    }
    result.value = doc.array().at(0);
    return result;
}

// Passes an error on unchanged and turns a valid reply of another JSON type into a Decode error.
// Array calls are more lenient: asArrayCallback() makes an empty list of it.
ApiResult<QJsonObject> requireObject(const ApiResult<QJsonValue>& in) {
    ApiResult<QJsonObject> out;
    out.error = in.error;
    if (in.ok()) {
        if (in.value.isObject()) {
            out.value = in.value.toObject();
        } else {
            out.error =
                ApiError{ApiErrorKind::Decode, 200, QStringLiteral("reply is not a JSON object")};
        }
    }
    return out;
}

}  // namespace

bool isLoopbackUrl(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress parses literal addresses and does no name lookup, so any host name other than
    // localhost leaves it null and counts as remote, even if it resolves to this machine.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

namespace {

// The reply when it is a JSON array, else an empty list; errors pass through.
ApiClient::ValueCallback asArrayCallback(ApiClient::ArrayCallback done) {
    return [done = std::move(done)](const ApiResult<QJsonValue>& in) {
        ApiResult<QJsonArray> out;
        out.error = in.error;
        if (in.ok() && in.value.isArray()) out.value = in.value.toArray();
        done(out);
    };
}

}  // namespace

// The timer is connected but not started; pings begin with startConnectionMonitor(). Both helpers
// are children of this object, and Qt deletes them with it.
ApiClient::ApiClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), monitor_(new QTimer(this)) {
    connect(monitor_, &QTimer::timeout, this, &ApiClient::_ping);
}

ApiClient::~ApiClient() = default;

// An absent value keeps the current setting, while an empty token clears it and later requests go
// out without an Authorization header. Requests already sent are not affected.
void ApiClient::configure(std::optional<QString> baseUrl, std::optional<QString> authToken) {
    if (baseUrl) baseUrl_ = *baseUrl;
    if (authToken) authToken_ = *authToken;
}

QUrl ApiClient::urlFor(const QString& path) const {
    // Plain joining: the path brings its own leading slash, so the base address should not end in
    // one.
    return QUrl(baseUrl_ + path);
}

QNetworkRequest ApiClient::_request(const QString& path) const {
    QNetworkRequest request(urlFor(path));
    request.setRawHeader("Content-Type", "application/json");
    // For other hosts the header stays unset on purpose: Qt then asks for compression and unpacks
    // the reply itself, which it stops doing once the header is set by hand.
    if (isLoopbackUrl(request.url())) {
        // On this machine compressing a listing costs both sides far more time than sending it
        // whole (a 10,000-draft listing: about 1 s against 0.2 s); other hosts get it gzipped.
        request.setRawHeader("Accept-Encoding", "identity");
    }
    if (!authToken_.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + authToken_.toUtf8());
    }
    return request;
}

void ApiClient::_getJson(const QString& path, QObject* context, ValueCallback done) {
    _getDecoded(path, 0, context, nullptr, std::move(done));
}

void ApiClient::_getDecoded(const QString& path, int headCount, QObject* context,
                            ValueCallback head, ValueCallback done) {
    // A listing can be tens of megabytes of JSON: it is decoded on a pool thread and the
    // callbacks run back on this object's thread, the head (when asked for) before the whole.
    sendHttp(
        *manager_, _request(path), "GET", {}, limits_.get, context,
        [this, guard = QPointer<QObject>(context), hasContext = context != nullptr, headCount,
         head = std::move(head), done = std::move(done)](const HttpOutcome& outcome) {
            // Marks whether a result is the complete answer or just its leading elements, since
            // both travel through the same future.
            struct Part {
                ApiResult<QJsonValue> result;
                bool whole = true;
            };
            using Watcher = QFutureWatcher<Part>;
            // As a child of this object the watcher goes away with the client, and no callback
            // runs after that. Otherwise it deletes itself once the future has finished.
            auto* watcher = new Watcher(this);
            connect(watcher, &Watcher::resultsReadyAt, this,
                    [watcher, guard, hasContext, head, done](int begin, int end) {
                        for (int i = begin; i < end; ++i) {
                            // sendHttp's own use of the context does not cover the time spent
                            // decoding, so it is checked again here, before each part, because the
                            // head callback may destroy it. hasContext tells a context that has
                            // gone from one that was never given.
                            if (hasContext && !guard) return;
                            const Part part = watcher->resultAt(i);
                            if (part.whole) {
                                done(part.result);
                            } else if (head) {
                                head(part.result);
                            }
                        }
                    });
            connect(watcher, &Watcher::finished, watcher, &QObject::deleteLater);
            // Set after both connections, so that a job that ends quickly cannot deliver its
            // results unseen. The job works on its own copies and never touches the client, which
            // may be destroyed meanwhile.
            watcher->setFuture(QtConcurrent::run([outcome, headCount](QPromise<Part>& promise) {
                if (headCount > 0 && outcome.status == 200) {
                    const QByteArray text = leadingArrayElements(outcome.body, headCount);
                    if (!text.isEmpty()) {
                        // The leading elements are dressed up as a 200 answer of their own, so the
                        // same decoder serves for both parts.
                        HttpOutcome first;
                        first.status = outcome.status;
                        first.body = text;
                        Part part{decodeOutcome(first), false};
                        // A head that does not decode is left out; the whole answer tells.
                        if (part.result.ok()) promise.addResult(std::move(part));
                    }
                }
                // Added on every path and always last, so the final callback gets the complete
                // answer or its error whether or not a head came first.
                promise.addResult(Part{decodeOutcome(outcome), true});
            }));
        });
}

// The reply must be a JSON object. It is decoded on this object's thread, so this suits short
// replies, not listings.
void ApiClient::_postJson(const QString& path, const QByteArray& body, QObject* context,
                          ObjectCallback done) {
    sendHttp(*manager_, _request(path), "POST", body, limits_.post, context,
             [done = std::move(done)](const HttpOutcome& outcome) {
                 done(requireObject(decodeOutcome(outcome)));
             });
}

void ApiClient::_getArray(const QString& path, QObject* context, ArrayCallback done) {
    _getJson(path, context, asArrayCallback(std::move(done)));
}

void ApiClient::getDrafts(QObject* context, ArrayCallback done) {
    _getArray(QStringLiteral("/api/drafts"), context, std::move(done));
}

// The first callback may get up to headCount drafts early; the second still gets the full list,
// those drafts included, so the caller should replace and not append. A headCount of 0 or less
// skips the first callback.
void ApiClient::getDraftsInParts(int headCount, QObject* context, ArrayCallback head,
                                 ArrayCallback done) {
    _getDecoded(QStringLiteral("/api/drafts"), headCount, context, asArrayCallback(std::move(head)),
                asArrayCallback(std::move(done)));
}

void ApiClient::getJobs(QObject* context, ArrayCallback done) {
    _getArray(QStringLiteral("/api/jobs"), context, std::move(done));
}

void ApiClient::getStats(QObject* context, ObjectCallback done) {
    _getJson(
        QStringLiteral("/api/stats"), context,
        [done = std::move(done)](const ApiResult<QJsonValue>& in) { done(requireObject(in)); });
}

void ApiClient::createDraft(const QString& title, const QString& tags, QObject* context,
                            ObjectCallback done) {
    _postJson(QStringLiteral("/api/drafts/new"), orderedJson({{"title", title}, {"tags", tags}}),
              context, std::move(done));
}

void ApiClient::saveDraft(const QString& filename, const QString& content, QObject* context,
                          ObjectCallback done) {
    _postJson(QStringLiteral("/api/drafts/save"),
              orderedJson({{"filename", filename}, {"content", content}}), context,
              std::move(done));
}

void ApiClient::deleteDraft(const QString& filename, QObject* context, ObjectCallback done) {
    _postJson(QStringLiteral("/api/drafts/delete"), orderedJson({{"filename", filename}}), context,
              std::move(done));
}

void ApiClient::scoreDraft(const QString& filename, const QJsonObject& scores, QObject* context,
                           ObjectCallback done) {
    // A list and not a QJsonObject, which would sort its keys: the file name stays first and the
    // scores follow in key order.
    OrderedMembers members{{"filename", filename}};
    for (auto it = scores.begin(); it != scores.end(); ++it) {
        // A score member named "filename" replaces the value in place: one member per name.
        if (it.key() == QLatin1String("filename")) {
            members.front().second = it.value();
        } else {
            members.emplace_back(it.key(), it.value());
        }
    }
    _postJson(QStringLiteral("/api/drafts/score"), orderedJson(members), context, std::move(done));
}

void ApiClient::archiveDraft(const QString& filename, QObject* context, ObjectCallback done) {
    _postJson(QStringLiteral("/api/drafts/archive"), orderedJson({{"filename", filename}}), context,
              std::move(done));
}

void ApiClient::promoteDraft(const QString& filename, QObject* context, ObjectCallback done) {
    _postJson(QStringLiteral("/api/drafts/promote"), orderedJson({{"filename", filename}}), context,
              std::move(done));
}

void ApiClient::uploadMedia(const QString& idea, const QString& path, const QString& name,
                            QObject* context, ObjectCallback done) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ApiResult<QJsonObject> failed;
        // The Decode kind keeps unreachable() false, so a file that cannot be read is not taken
        // for a server that is away.
        failed.error = ApiError{ApiErrorKind::Decode, 0,
                                QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
        // Reported from the event loop, so the callback does not run before this method returns.
        // With the context as receiver, the call is dropped if the context is destroyed first.
        QTimer::singleShot(0, context ? context : this, [done, failed] { done(failed); });
        return;
    }
    // A new random boundary for each upload makes it practically impossible for the file's bytes
    // to contain it. The request header below must name the same one.
    const QByteArray boundary =
        "zephrahold-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QString safeName = name;
    // A quote would end the quoted file name early and a line break would end the part's header
    // line. The name a"b.png is sent as ab.png.
    safeName.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    QByteArray body;
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\n";
    body += idea.toUtf8() + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            safeName.toUtf8() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The file is read whole into memory. The line break after it belongs to the boundary, not to
    // the file, and the two closing dashes end the form.
    body += file.readAll() + "\r\n--" + boundary + "--\r\n";
    QNetworkRequest request = _request(QStringLiteral("/api/media/upload"));
    // Replaces the JSON content type that _request() has set; the Authorization header stays.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    sendHttp(*manager_, request, "POST", body, limits_.post, context,
             [done = std::move(done)](const HttpOutcome& outcome) {
                 done(requireObject(decodeOutcome(outcome)));
             });
}

void ApiClient::search(const QString& query, int limit, QObject* context, ObjectCallback done) {
    const QString path = QStringLiteral("/api/search?q=%1&limit=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(query)))
                             .arg(limit);
    _getJson(path, context, [done = std::move(done)](const ApiResult<QJsonValue>& in) {
        done(requireObject(in));
    });
}

void ApiClient::ingest(const QString& idea, const QString& url, QObject* context,
                       ObjectCallback done) {
    // The parameters come as idea, then url, the members the other way round. Both are strings, so
    // a swap would compile without a word.
    _postJson(QStringLiteral("/api/media/ingest"), orderedJson({{"url", url}, {"idea", idea}}),
              context, std::move(done));
}

void ApiClient::retryJob(qint64 jobId, QObject* context, ObjectCallback done) {
    _postJson(QStringLiteral("/api/jobs/%1/retry").arg(jobId), "{}", context, std::move(done));
}

void ApiClient::testConnection(QObject* context, ObjectCallback done) {
    // This object, not the caller's context, guards the request, so a good answer still updates
    // the connection state when the caller has gone. The caller's context is checked just before
    // its callback.
    sendHttp(*manager_, _request(QStringLiteral("/api/ping")), "GET", {}, limits_.ping, this,
             [this, context = QPointer<QObject>(context), hasContext = context != nullptr,
              done = std::move(done)](const HttpOutcome& outcome) {
                 ApiResult<QJsonObject> result;
                 // Any answer other than 200, a 401 included, is reported as ServerReturned with
                 // the body. No answer at all goes through the decoder, which tells a time-out
                 // from a network error.
                 if (outcome.answered() && outcome.status != 200) {
                     result.error = ApiError{ApiErrorKind::ServerReturned, outcome.status,
                                             QString::fromUtf8(outcome.body)};
                 } else {
                     result = requireObject(decodeOutcome(outcome));
                 }
                 // Success is published even when already connected. A failure leaves the state
                 // alone, and the next ping of the monitor settles it.
                 if (result.ok()) {
                     connected_ = true;
                     _publish(ConnectionStatus::connected);
                 }
                 if (hasContext && !context) return;
                 done(result);
             });
}

EventStream* ApiClient::eventStream(QObject* parent) {
    QNetworkRequest request = _request(QStringLiteral("/api/events"));
    // Redirects are followed only within the same scheme, host and port, so the request is not
    // repeated to another host with its Authorization header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // Skips the cache, so the events come from the server and not from a stored reply.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // The stream has no time limit; Qt's default transfer time-out is off.
    return new EventStream(manager_->get(request), parent);
}

void ApiClient::startConnectionMonitor() {
    stopConnectionMonitor();
    if (disposed_) return;
    // Pings at once; otherwise the first status would come only after a full period.
    _ping();
    monitor_->start(limits_.monitorPeriod);
}

void ApiClient::stopConnectionMonitor() {
    monitor_->stop();
}

bool ApiClient::monitorRunning() const {
    return monitor_->isActive();
}

// Nothing here clears the flag again: the monitor can no longer start and no status is emitted.
// Requests under way still finish and run their callbacks.
void ApiClient::dispose() {
    stopConnectionMonitor();
    disposed_ = true;
}

void ApiClient::_ping() {
    sendHttp(*manager_, _request(QStringLiteral("/api/ping")), "GET", {}, limits_.ping, this,
             [this](const HttpOutcome& outcome) {
                 if (!outcome.answered()) {
                     // The server went away: tell once, not on every failed ping.
                     if (connected_) {
                         connected_ = false;
                         _publish(ConnectionStatus::disconnected);
                     }
                     return;
                 }
                 // A server that answers with anything but 200 counts as disconnected. While
                 // connected, pings ending in 200, 200, 503, 503 emit one signal, at the third.
                 const bool now = outcome.status == 200;
                 if (now != connected_) {
                     connected_ = now;
                     _publish(now ? ConnectionStatus::connected : ConnectionStatus::disconnected);
                 }
             });
}

void ApiClient::_publish(ConnectionStatus status) {
    // Only the signal is held back after dispose(); a late ping reply still updates connected_.
    if (!disposed_) emit statusChanged(status);
}

}  // namespace zephra::services
