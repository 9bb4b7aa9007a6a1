// A scripted HTTP/1.1 server on 127.0.0.1 for the cases a real Zephrahold server cannot show:
// the exact request bytes a client sends, odd answers, silence, and hand-written event streams.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <vector>

class QTcpSocket;

namespace zephra::test {

struct FakeRequest {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

struct FakeResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // More header lines, each ending in "\r\n".
    QByteArray extraHeaders;
    // Never answer (the client's time limit must end the call).
    bool hang = false;
    // Close the connection without answering.
    bool drop = false;
    // Streamed answer (chunked transfer coding): these chunks, 5 ms apart; after the last one
    // the body is ended properly, or left open (keepOpen), or cut by closing the connection
    // (abortAfterChunks).
    std::vector<QByteArray> chunks;
    bool streamed = false;
    bool keepOpen = false;
    bool abortAfterChunks = false;
};

class FakeHttpServer : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpServer(Handler handler, QObject* parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const;
    QString baseUrl() const;
    const QList<FakeRequest>& requests() const { return requests_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // Closes every open connection (e.g. streams kept open).
    void closeConnections();

  private:
    void _onConnection();
    void _onData(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, const FakeResponse& response);

    QTcpServer server_;
    Handler handler_;
    QList<FakeRequest> requests_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> sockets_;
};

}  // namespace zephra::test
