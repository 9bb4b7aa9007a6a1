// One action the user made while the server was unreachable, kept in the local queue until the
// sync engine replays it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace zephra::services {

struct PendingAction {
    std::optional<QString> key;  // the queue key it was read under; none for a new action
    QString type = QStringLiteral("unknown");
    QJsonObject payload;
    QDateTime createdAt = QDateTime::currentDateTime();
    int failCount = 0;
    std::optional<QString> lastError;

    // A new action created now.
    static PendingAction create(const QString& type, const QJsonObject& payload);
    // Reads the stored form; absent or unreadable members take their defaults.
    static PendingAction fromJson(const QJsonObject& json, std::optional<QString> key);
    // Exactly "type", "payload", "created_at", "fail_count", "last_error", in that order.
    QByteArray toJson() const;
    // "PendingAction({type}, {created at})".
    QString toString() const;
};

// ISO-8601 local time without a zone suffix, e.g. "2026-12-15T13:02:41.512".
QString localIsoTimestamp(const QDateTime& time);

}  // namespace zephra::services
