// A zephrahold-server process for the client benchmarks, in a temporary application directory on
// an ephemeral loopback port.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class BenchServer {
  public:
    BenchServer();
    ~BenchServer();
    quint16 port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString token() const;

  private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};
