/*
 * Runs the server binary as a child process in a temporary directory that lives as long as the
 * runner, so a stop followed by a start finds the same configuration and data. start() blocks
 * until the console output announces the port, which baseUrl() then uses; token() reads the
 * configuration file anew on each call. Failure to start ends the whole test program through
 * qFatal.
 */
#include "support/server_runner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace zephra::test {

ServerRunner::ServerRunner() {
    if (!appDir_.isValid()) qFatal("cannot create a temporary application directory");
}

ServerRunner::~ServerRunner() {
    stop();
}

void ServerRunner::start(quint16 port) {
    console_.clear();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(ZEPHRA_SERVER_BINARY),
                   {QStringLiteral("--app-dir"), appDir_.path(), QStringLiteral("--port"),
                    QString::number(port), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    if (!process_.waitForStarted(10000)) qFatal("cannot start zephrahold-server");
    static const QRegularExpression banner(QStringLiteral("running on port (\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        process_.waitForReadyRead(100);
        console_ += process_.readAll();
        const auto match = banner.match(QString::fromUtf8(console_));
        if (match.hasMatch()) {
            // Taken from the banner, not the argument, because a request for port 0 is answered
            // with the port really bound.
            port_ = static_cast<quint16>(match.captured(1).toUInt());
            return;
        }
        // A process that exited early will print no banner, so fail now with its output instead of
        // waiting out the 30 seconds.
        if (process_.state() == QProcess::NotRunning) break;
    }
    qFatal("zephrahold-server did not start:\n%s", console_.constData());
}

void ServerRunner::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(15000)) {
        // SIGTERM was not enough within 15 seconds; force the exit so that no server outlives its
        // test.
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString ServerRunner::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString ServerRunner::token() const {
    QFile file(appDir_.filePath(QStringLiteral("zephrahold_config.json")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    return config.value("server").toObject().value("auth_token").toString();
}

}  // namespace zephra::test
