/*
 * Turns a queued action into its stored JSON text and back. The two directions mirror each other
 * except for the key, which is not part of the record and is handed in again by the reader. Times
 * are written without a zone and are therefore read back as local time.
 */
#include "services/pending_action.h"

#include "services/json_body.h"

namespace zephra::services {

QString localIsoTimestamp(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

PendingAction PendingAction::create(const QString& type, const QJsonObject& payload) {
    PendingAction action;
    action.type = type;
    action.payload = payload;
    action.createdAt = QDateTime::currentDateTime();
    return action;
}

PendingAction PendingAction::fromJson(const QJsonObject& json, std::optional<QString> key) {
    PendingAction action;
    action.key = std::move(key);
    if (json.value("type").isString()) action.type = json.value("type").toString();
    if (json.value("payload").isObject()) action.payload = json.value("payload").toObject();
    // A missing or malformed time parses to an invalid QDateTime, and the current time takes its
    // place.
    const QDateTime created =
        QDateTime::fromString(json.value("created_at").toString(), Qt::ISODateWithMs);
    action.createdAt = created.isValid() ? created : QDateTime::currentDateTime();
    const QJsonValue fails = json.value("fail_count");
    // toInt() yields 0 for a number that is not whole, so a stored 2.5 counts as no failures.
    if (fails.isDouble()) action.failCount = fails.toInt();
    if (json.value("last_error").isString()) action.lastError = json.value("last_error").toString();
    return action;
}

// An absent error is written as null, which fromJson() reads back as unset because it accepts only
// a string.
QByteArray PendingAction::toJson() const {
    return orderedJson({
        {"type", type},
        {"payload", payload},
        {"created_at", localIsoTimestamp(createdAt)},
        {"fail_count", failCount},
        {"last_error", lastError ? QJsonValue(*lastError) : QJsonValue(QJsonValue::Null)},
    });
}

QString PendingAction::toString() const {
    return QStringLiteral("PendingAction(%1, %2)").arg(type, localIsoTimestamp(createdAt));
}

}  // namespace zephra::services
