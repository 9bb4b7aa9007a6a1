// A real zephrahold-server process for the client-service tests: a temporary application
// directory, an ephemeral loopback port (or a given one, to come back on the same address),
// stopped with SIGTERM.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zephra::test {

class ServerRunner {
  public:
    ServerRunner();
    ~ServerRunner();

    // Starts the server on `port` (0 picks a free one) and waits for its banner.
    void start(quint16 port = 0);
    // SIGTERM and wait.
    void stop();
    bool running() const { return process_.state() != QProcess::NotRunning; }

    quint16 port() const { return port_; }
    QString baseUrl() const;
    QString appDir() const { return appDir_.path(); }
    // The server token from <app-dir>/zephrahold_config.json.
    QString token() const;

  private:
    QTemporaryDir appDir_;
    QProcess process_;
    QByteArray console_;
    quint16 port_ = 0;
};

}  // namespace zephra::test
