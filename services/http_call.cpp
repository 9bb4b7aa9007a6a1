/*
 * Runs one HTTP exchange and reduces its end to a single outcome. A timer owned by the reply
 * limits the whole exchange and aborts the reply when it fires, so success, failure and timeout
 * all arrive through the same finished handler. That handler releases the reply and reports to the
 * callback.
 */
#include "services/http_call.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace zephra::services {

namespace {

// Connection and proxy failures (Qt numbers them below 200); the others stand for an HTTP status
// the server did send.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < 200;
}

}  // namespace

void sendHttp(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
              const QByteArray& body, std::chrono::milliseconds limit, QObject* context,
              std::function<void(const HttpOutcome&)> done) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = body.isEmpty() && verb == "GET"
                               ? manager.get(request)
                               : manager.sendCustomRequest(request, verb, body);

    // Shared by both lambdas: abort() makes the reply emit finished too, so the flag has to be
    // raised before the abort for the handler to recognise a timeout.
    auto timedOut = std::make_shared<bool>(false);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(limit);

    QPointer<QObject> guard(context);
    // A null guard alone could mean that no context was given or that it died; only the second
    // drops the outcome.
    const bool hasContext = context != nullptr;
    const auto seconds = std::chrono::duration<double>(limit).count();
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, timedOut, guard, hasContext, seconds, done = std::move(done)] {
            reply->deleteLater();
            if (hasContext && !guard) return;
            HttpOutcome outcome;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (*timedOut) {
                outcome.timedOut = true;
                outcome.networkError = QStringLiteral("Request timed out after %1 s").arg(seconds);
            } else if (status.isValid() && status.toInt() > 0 &&
                       !isTransportError(reply->error())) {
                // A 404 lands here with its body, since Qt's error 203 is not below 200. A 200
                // whose connection broke midway (error 2) does not, so its partial body is not
                // delivered.
                outcome.status = status.toInt();
                outcome.body = reply->readAll();
            } else {
                outcome.networkError = reply->errorString();
            }
            done(outcome);
        });
}

}  // namespace zephra::services
