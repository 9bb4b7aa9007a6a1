// The client's connection settings (server address, token, automatic update check), kept in the
// preferences store (QSettings, a file readable by its owner only) and pushed into the API client.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>

namespace zephra::services {

class ApiClient;

struct ServerSettings {
    QString baseUrl;  // defaults to ApiClient::defaultBaseUrl
    QString authToken;
    bool autoUpdateEnabled = true;

    ServerSettings();
    ServerSettings copyWith(std::optional<QString> baseUrl, std::optional<QString> authToken,
                            std::optional<bool> autoUpdateEnabled) const;
    bool operator==(const ServerSettings&) const = default;
};

// Preferences keys.
inline const QString serverUrlKey = QStringLiteral("serverUrl");
inline const QString authTokenKey = QStringLiteral("authToken");
inline const QString autoUpdateEnabledKey = QStringLiteral("autoUpdateEnabled");
// The update feed's base address (UpdateService); not part of ServerSettings.
inline const QString updateFeedUrlKey = QStringLiteral("updateFeedUrl");

// The preferences file: `file` when given, else the platform's user-scope file for
// organisation and application "Zephrahold".
QString preferencesFile(const QString& file = {});

// The preferences store could not be read or written.
class SettingsError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ServerSettingsNotifier : public QObject {
    Q_OBJECT

  public:
    // `file` is the preferences file (see preferencesFile); starts with the defaults.
    ServerSettingsNotifier(ApiClient* api, const QString& file, QObject* parent = nullptr);

    const ServerSettings& value() const { return settings_; }
    QString file() const { return file_; }

    // Reads the three keys (defaults for absent ones), publishes, configures the API client and
    // starts its connection monitor. Throws SettingsError when the store cannot be read.
    void load();
    // Publishes the settings with the given fields replaced, configures the API client with the
    // given address and token, writes each given field to its key (the file stays 0600), and
    // restarts the connection monitor. Throws SettingsError when the store cannot be written.
    void update(std::optional<QString> baseUrl, std::optional<QString> authToken,
                std::optional<bool> autoUpdateEnabled = std::nullopt);

  signals:
    void changed(const zephra::services::ServerSettings& settings);

  private:
    ApiClient* api_;
    QString file_;
    ServerSettings settings_;
};

}  // namespace zephra::services
