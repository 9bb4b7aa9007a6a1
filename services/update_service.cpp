/*
 * Asks an HTTP feed for the newest version and passes an offer on to callbacks supplied by the
 * screens. The start-up check and the prompt share one request method, which turns a refused
 * address, a status other than 200 or an unusable body into an empty answer. The time of the last
 * check belongs to the whole process: the start-up check reads and sets it, the prompt only sets
 * it.
 */
#include "services/update_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include "services/http_call.h"
#include "services/server_settings.h"

namespace zephra::services {

namespace {

std::optional<QDateTime>& lastCheck() {
    static std::optional<QDateTime> time;
    return time;
}

QString textMember(const QJsonObject& answer, const char* name) {
    const QJsonValue v = answer.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

// HTTPS, or plain HTTP to this machine (a local feed for tests and trials).
bool acceptableFeed(const QUrl& url) {
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    // QUrl returns an IPv6 host without its brackets, so the loopback address is compared as ::1.
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           host.startsWith(QLatin1String("127."));
}

}  // namespace

QString updatePlatform() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

bool UpdateInfo::offersUpdate(const QJsonObject& answer) {
    const QJsonValue v = answer.value(QLatin1String("update_available"));
    return v.isBool() && v.toBool();
}

UpdateInfo UpdateInfo::fromAnswer(const QJsonObject& answer) {
    // The braces fill the members in declaration order; all three are QString, so reordering the
    // struct would still compile and mix them up.
    return {textMember(answer, "latest_version"), textMember(answer, "download_url"),
            textMember(answer, "release_notes")};
}

UpdateService::UpdateService(const QString& currentVersion, const QString& feedUrl, QObject* parent)
    : QObject(parent),
      currentVersion_(currentVersion),
      feedUrl_(feedUrl),
      manager_(new QNetworkAccessManager(this)) {
    if (feedUrl_.isEmpty()) {
        QSettings prefs(preferencesFile(), QSettings::NativeFormat);
        feedUrl_ = prefs.value(updateFeedUrlKey, defaultFeedUrl).toString();
    }
}

void UpdateService::checkForUpdate(QObject* context,
                                   std::function<void(std::optional<QJsonObject>)> done) {
    QUrl url(feedUrl_ + QStringLiteral("/wp-json/nimbleoak/v1/updates/zephrahold"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("current_version"), currentVersion_);
    query.addQueryItem(QStringLiteral("platform"), updatePlatform());
    url.setQuery(query);
    if (!url.isValid() || !acceptableFeed(url)) {
        // Silent, like every other failure of the feed; answered from the event loop.
        QPointer<QObject> guard(context);
        // Queued, so done never runs before checkForUpdate has returned. With a null context done
        // runs regardless; a context destroyed in the meantime drops the call. hasContext is
        // captured separately because guard is null in both cases.
        QMetaObject::invokeMethod(
            this,
            [guard, hasContext = context != nullptr, done] {
                if (!hasContext || guard) done(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    sendHttp(*manager_, QNetworkRequest(url), "GET", {}, timeLimit, context,
             [done](const HttpOutcome& outcome) {
                 if (outcome.status != 200) return done(std::nullopt);
                 QJsonParseError error;
                 const QJsonDocument doc = QJsonDocument::fromJson(outcome.body, &error);
                 if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                     return done(std::nullopt);
                 }
                 done(doc.object());
             });
}

void UpdateService::checkOnStartup(QObject* screen,
                                   std::function<void(const UpdateInfo&)> showMessageBar) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The window is 86400 seconds: 23 h 59 min after the last check gives 86340 and returns,
    // exactly 24 h asks again. The time is set before the request goes out, so a second call while
    // the first is pending returns too.
    if (lastCheck() && lastCheck()->secsTo(now) < 86400) return;
    // A failed check counts too: the next start-up check waits its 24 hours.
    lastCheck() = now;
    QPointer<QObject> guard(screen);
    checkForUpdate(this, [guard, showMessageBar](std::optional<QJsonObject> answer) {
        if (!answer || !UpdateInfo::offersUpdate(*answer) || !guard) return;
        showMessageBar(UpdateInfo::fromAnswer(*answer));
    });
}

void UpdateService::checkAndPrompt(QObject* screen,
                                   std::function<void(const UpdateInfo&)> showDialog,
                                   std::function<void(bool shown)> done) {
    QPointer<QObject> guard(screen);
    checkForUpdate(this, [guard, showDialog, done](std::optional<QJsonObject> answer) {
        // Set when the answer arrives, not when the check starts, and also when that answer is
        // empty.
        lastCheck() = QDateTime::currentDateTimeUtc();
        const bool show = answer && UpdateInfo::offersUpdate(*answer) && guard;
        if (show) showDialog(UpdateInfo::fromAnswer(*answer));
        // Also runs, with false, when the screen is gone or no update is offered.
        if (done) done(show);
    });
}

std::optional<QDateTime> UpdateService::lastCheckTime() {
    return lastCheck();
}

void UpdateService::resetLastCheckTime() {
    lastCheck().reset();
}

}  // namespace zephra::services
