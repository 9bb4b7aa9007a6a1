// Client-mode test fixture: a real zephrahold-server process (optional), the run's client
// services with their own preferences file and cache folder pointed at it, a theme, and helpers
// to read the server's side over plain HTTP.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "services/api_client.h"
#include "services/client_state.h"
#include "services/server_settings.h"
#include "support/server_runner.h"
#include "support/wait.h"
#include "ui/views/client_view.h"

namespace zephra::test {

class ClientFixture {
  public:
    // `withServer`: start a server and point the saved settings at it; otherwise the settings
    // point at a loopback port nothing listens on.
    explicit ClientFixture(bool withServer = true, bool autoUpdate = false) {
        if (withServer) server.start();
        const QString file = dir.filePath("prefs.conf");
        {
            QSettings prefs(file, QSettings::NativeFormat);
            prefs.setValue(services::serverUrlKey,
                           withServer ? server.baseUrl() : QStringLiteral("http://127.0.0.1:9"));
            prefs.setValue(services::authTokenKey, withServer ? server.token() : QString());
            prefs.setValue(services::autoUpdateEnabledKey, autoUpdate);
            // Update checks never leave this machine.
            prefs.setValue(services::updateFeedUrlKey, QStringLiteral("http://127.0.0.1:9"));
        }
        prefsFile = file;
        state = std::make_unique<services::ClientState>(
            services::ClientState::Options{dir.filePath("docs"), file});
        // Quick monitor and sync cycles so that state changes show within a test's patience.
        services::ApiClient::Limits limits;
        limits.monitorPeriod = std::chrono::milliseconds(300);
        state->apiClient()->setLimits(limits);
        state->syncEngine()->setInterval(std::chrono::milliseconds(500));
        context = std::make_unique<ui::ClientContext>(
            ui::ClientContext{*state, theme, QStringLiteral("3.0.7")});
    }

    // Opens the store, loads the settings, starts the monitor and the sync engine.
    void start() { (void)state->start(); }

    QString url(const QString& path) const { return server.baseUrl() + path; }

    QJsonValue getJson(const QString& path) const {
        const QJsonDocument doc =
            QJsonDocument::fromJson(httpCall("GET", url(path), {}, server.token()).body);
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    QJsonObject post(const QString& path, const QJsonObject& body) const {
        return QJsonDocument::fromJson(
                   httpCall("POST", url(path), QJsonDocument(body).toJson(), server.token()).body)
            .object();
    }

    QJsonArray drafts() const { return getJson("/api/drafts").toArray(); }
    QJsonArray jobs() const { return getJson("/api/jobs").toArray(); }

    int draftsTitled(const QString& title) const {
        int n = 0;
        for (const QJsonValue& d : drafts()) n += d.toObject().value("title").toString() == title;
        return n;
    }

    QTemporaryDir dir;
    ServerRunner server;
    ui::ThemeNotifier theme;
    QString prefsFile;
    std::unique_ptr<services::ClientState> state;
    std::unique_ptr<ui::ClientContext> context;
};

}  // namespace zephra::test
