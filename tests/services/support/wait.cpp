/*
 * Makes one blocking HTTP exchange by spinning the event loop until the answer arrives.
 */
#include "support/wait.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace zephra::test {

services::HttpOutcome httpCall(const QByteArray& verb, const QString& url, const QByteArray& body,
                               const QString& token) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Content-Type", "application/json");
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    auto outcome = awaitCall<services::HttpOutcome>([&](auto done) {
        services::sendHttp(manager, request, verb, body, std::chrono::seconds(30), nullptr, done);
    });
    // The request's limit of 30 seconds is shorter than awaitCall's 40, so a default outcome
    // appears just when no callback came at all.
    return outcome.value_or(services::HttpOutcome{});
}

}  // namespace zephra::test
