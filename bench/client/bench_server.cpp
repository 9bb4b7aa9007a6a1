/*
 * Launches a server process for a benchmark and ties its life to the object. The constructor
 * blocks until the console names the chosen port, or aborts the program, so port() and baseUrl()
 * are usable as soon as it returns.
 */
#include "bench_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

BenchServer::BenchServer() {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(ZEPHRA_SERVER_BINARY),
                   {"--app-dir", dir_.path(), "--port", "0", "--bind", "127.0.0.1"});
    QByteArray console;
    static const QRegularExpression banner(QStringLiteral("running on port (\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(100);
        // Output is accumulated because the banner may arrive split over two reads.
        console += process_.readAll();
        const auto m = banner.match(QString::fromUtf8(console));
        if (m.hasMatch()) {
            port_ = static_cast<quint16>(m.captured(1).toUInt());
            // Keep the pipe drained so a chatty server never blocks on it.
            QObject::connect(&process_, &QProcess::readyRead, [this] { process_.readAll(); });
            return;
        }
    }
    qFatal("zephrahold-server did not start:\n%s", console.constData());
}

BenchServer::~BenchServer() {
    process_.terminate();
    // A server that ignores the request for 10 seconds is killed. process_ is declared after dir_,
    // so it is destroyed first and the directory is removed last.
    if (!process_.waitForFinished(10000)) process_.kill();
}

QString BenchServer::token() const {
    QFile file(dir_.filePath("zephrahold_config.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value("server")
        .toObject()
        .value("auth_token")
        .toString();
}
