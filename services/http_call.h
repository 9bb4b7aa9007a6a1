// One HTTP exchange whose whole duration is limited (connect, send, wait and read together), with
// the status and body delivered once. Shared by the API client and the update checker.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zephra::services {

struct HttpOutcome {
    int status = 0;  // 0 when no answer arrived
    QByteArray body;
    bool timedOut = false;
    std::optional<QString> networkError;  // set when no answer arrived and the limit did not pass

    bool answered() const { return status > 0; }
};

// Sends `verb` with `body` and calls `done` once with the outcome, unless `context` was destroyed
// first. Redirects are followed only to the same scheme, host and port, so headers such as the
// bearer token never travel to another origin; TLS errors are never ignored.
void sendHttp(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
              const QByteArray& body, std::chrono::milliseconds limit, QObject* context,
              std::function<void(const HttpOutcome&)> done);

}  // namespace zephra::services
