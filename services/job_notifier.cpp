/*
 * Matches the start and end events of jobs and turns each matched end into a desktop notification.
 * An "enqueued" event stores the job's idea and type under its id; a later "done" or "failed"
 * event takes that entry out and, if notifications are enabled, builds the texts and sends them
 * over D-Bus. The reply comes back asynchronously and is reported through notified().
 */
#include "services/job_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonObject>
#include <QVariantMap>

#include "services/client_state.h"
#include "services/data_holders.h"

namespace zephra::services {

JobNotifier::JobNotifier(ClientState& state, QObject* parent)
    : QObject(parent), events_(state.eventStream()) {
    connect(events_.get(), &EventStreamHolder::event, this, &JobNotifier::_onEvent);
}

JobNotifier::~JobNotifier() = default;

QString JobNotifier::summaryFor(bool done, const QString& idea) {
    const QString title = idea.isEmpty() ? QStringLiteral("Untitled") : idea;
    return done ? QStringLiteral("Job done: %1").arg(title)
                : QStringLiteral("Job failed: %1").arg(title);
}

// A failure's own error text replaces the generic sentence: type "build" without an error gives
// "The build job failed."
QString JobNotifier::bodyFor(bool done, const QString& type, const QString& error) {
    if (done) return QStringLiteral("The %1 job has finished.").arg(type);
    return error.isEmpty() ? QStringLiteral("The %1 job failed.").arg(type) : error;
}

void JobNotifier::_onEvent(const QJsonObject& event) {
    const QString kind = event.value("event").toString();
    // A missing or non-integer id reads as -1 and is dropped with the negative ones.
    const qint64 id = event.value("job_id").toInteger(-1);
    if (id < 0) return;
    if (kind == QLatin1String("enqueued")) {
        started_.insert(id, {event.value("idea").toString(), event.value("type").toString()});
        return;
    }
    if (kind != QLatin1String("done") && kind != QLatin1String("failed")) return;
    // Only jobs this client saw start: not every job that ended on the server since the app ran.
    const auto it = started_.find(id);
    if (it == started_.end()) return;
    // Copied before the erase, which invalidates the iterator.
    const Started job = *it;
    // Erased before the enabled check, so entries do not pile up while notifications are off, and
    // a repeated end event finds nothing.
    started_.erase(it);
    const bool done = kind == QLatin1String("done");
    if (enabled()) {
        _notify(summaryFor(done, job.idea),
                bodyFor(done, job.type, event.value("error").toString()));
    }
}

void JobNotifier::_notify(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and exact D-Bus types of these arguments form the call's signature, hence the
    // explicit uint and int. Zero replaces no earlier notification, and -1 leaves the display time
    // to the service.
    call << QStringLiteral("Zephrahold") << uint(0) << QStringLiteral("zephrahold") << summary
         << body << QStringList() << QVariantMap() << int(-1);
    // Asynchronous: a desktop without a notification service costs nothing but the reply.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                emit notified(summary, reply.isValid() ? reply.value() : 0);
                w->deleteLater();
            });
}

}  // namespace zephra::services
