/*
 * Loads, changes and saves the client's settings and passes them on. load() goes from the file to
 * memory and then to the API client, while update() changes memory and the API client first and
 * the file last. Both emit changed before configuring the client and start its connection monitor
 * as their final step, so listeners see the new values first.
 */
#include "services/server_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "services/api_client.h"

namespace zephra::services {

namespace {

// The preferences hold the token: the file is created, and kept, readable by its owner only.
void restrictToOwner(const QString& file) {
    // The result is not tested here: if the folder cannot be made, the open() below fails and
    // throws.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw SettingsError("Cannot create preferences file " + file.toStdString());
    // The mode given to open() applies only when it creates the file; this call also brings a file
    // that already existed to 0600.
    const int rc = ::fchmod(fd, 0600);
    ::close(fd);
    if (rc != 0) throw SettingsError("Cannot protect preferences file " + file.toStdString());
}

}  // namespace

ServerSettings::ServerSettings() : baseUrl(ApiClient::defaultBaseUrl) {}

ServerSettings ServerSettings::copyWith(std::optional<QString> newBaseUrl,
                                        std::optional<QString> newAuthToken,
                                        std::optional<bool> newAutoUpdate) const {
    // A given but empty value still replaces: passing an empty token and nullopt for the rest
    // clears the token and keeps the other two fields.
    ServerSettings copy = *this;
    if (newBaseUrl) copy.baseUrl = *newBaseUrl;
    if (newAuthToken) copy.authToken = *newAuthToken;
    if (newAutoUpdate) copy.autoUpdateEnabled = *newAutoUpdate;
    return copy;
}

QString preferencesFile(const QString& file) {
    if (!file.isEmpty()) return file;
    // This object is built only to ask Qt which path it would use.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zephrahold"),
                     QStringLiteral("Zephrahold"))
        .fileName();
}

ServerSettingsNotifier::ServerSettingsNotifier(ApiClient* api, const QString& file, QObject* parent)
    : QObject(parent), api_(api), file_(preferencesFile(file)) {}

void ServerSettingsNotifier::load() {
    QSettings store(file_, QSettings::NativeFormat);
    if (store.status() != QSettings::NoError) {
        throw SettingsError("Cannot read preferences file " + file_.toStdString());
    }
    // A missing file is fine and leads to the defaults. One that exists but cannot be read must
    // throw, or the stored settings would silently appear as defaults.
    if (QFileInfo::exists(file_) && !QFileInfo(file_).isReadable()) {
        throw SettingsError("Cannot read preferences file " + file_.toStdString());
    }
    const ServerSettings defaults;
    settings_.baseUrl = store.value(serverUrlKey, defaults.baseUrl).toString();
    settings_.authToken = store.value(authTokenKey, defaults.authToken).toString();
    settings_.autoUpdateEnabled =
        store.value(autoUpdateEnabledKey, defaults.autoUpdateEnabled).toBool();
    emit changed(settings_);
    api_->configure(settings_.baseUrl, settings_.authToken);
    api_->startConnectionMonitor();
}

void ServerSettingsNotifier::update(std::optional<QString> baseUrl,
                                    std::optional<QString> authToken,
                                    std::optional<bool> autoUpdateEnabled) {
    // Publish and reconfigure first, so a request made while the file is written already uses
    // the new values.
    settings_ = settings_.copyWith(baseUrl, authToken, autoUpdateEnabled);
    emit changed(settings_);
    // Fields that were not given go on as nullopt, unlike in load(), which passes both values.
    api_->configure(baseUrl, authToken);

    // An exception from here on leaves the new values in force in memory and in the API client,
    // although they may not have reached the file, and skips the restart of the monitor.
    restrictToOwner(file_);
    {
        QSettings store(file_, QSettings::NativeFormat);
        if (baseUrl) store.setValue(serverUrlKey, *baseUrl);
        if (authToken) store.setValue(authTokenKey, *authToken);
        if (autoUpdateEnabled) store.setValue(autoUpdateEnabledKey, *autoUpdateEnabled);
        // Writes now, so that status() can report a failure; a write left to the destructor could
        // not be checked here.
        store.sync();
        if (store.status() != QSettings::NoError) {
            throw SettingsError("Cannot write preferences file " + file_.toStdString());
        }
    }
    // QSettings replaces the file on write; keep the replacement private too.
    QFile::setPermissions(file_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    api_->startConnectionMonitor();
}

}  // namespace zephra::services
