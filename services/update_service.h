// Asks the maker's update feed whether a newer version exists. The screens show the message bar
// or the dialog; this class decides when to ask and what the answer means.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zephra::services {

// The members of a feed answer the client reads ("" when absent or not text).
struct UpdateInfo {
    QString latestVersion;
    QString downloadUrl;
    QString releaseNotes;

    // Only the boolean true counts as an update.
    static bool offersUpdate(const QJsonObject& answer);
    static UpdateInfo fromAnswer(const QJsonObject& answer);
};

class UpdateService : public QObject {
    Q_OBJECT

  public:
    static inline const QString defaultFeedUrl = QStringLiteral("https://zephrahold.app");
    static constexpr std::chrono::milliseconds timeLimit{10000};

    // `feedUrl` empty: the preferences' "updateFeedUrl", else defaultFeedUrl. The feed must be
    // HTTPS; plain http is accepted only for a loopback host.
    explicit UpdateService(const QString& currentVersion, const QString& feedUrl = {},
                           QObject* parent = nullptr);

    QString currentVersion() const { return currentVersion_; }
    QString feedUrl() const { return feedUrl_; }

    // GET {feed}/wp-json/nimbleoak/v1/updates/zephrahold?current_version=..&platform=..; the
    // answer object on a 200 with a JSON object, else none (never an error).
    void checkForUpdate(QObject* context, std::function<void(std::optional<QJsonObject>)> done);

    // At most once per 24 h per process (a failed check counts): when the feed offers an update
    // and `screen` still exists, calls showMessageBar.
    void checkOnStartup(QObject* screen, std::function<void(const UpdateInfo&)> showMessageBar);

    // Checks now and restarts the 24-hour window; when the feed offers an update and `screen`
    // still exists, calls showDialog; then done(true when the dialog was shown).
    void checkAndPrompt(QObject* screen, std::function<void(const UpdateInfo&)> showDialog,
                        std::function<void(bool shown)> done);

    // The process-wide time of the last check (none before the first).
    static std::optional<QDateTime> lastCheckTime();
    static void resetLastCheckTime();

  private:
    QString currentVersion_;
    QString feedUrl_;
    QNetworkAccessManager* manager_;
};

// The platform text the feed is asked for: "linux" on Linux, "macos" on macOS.
QString updatePlatform();

}  // namespace zephra::services
