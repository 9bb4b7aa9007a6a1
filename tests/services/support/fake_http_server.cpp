/*
 * Serves scripted HTTP answers on a loopback port chosen by the system, driven by the Qt event
 * loop of the thread that owns it. Bytes from each socket collect in a buffer of its own until a
 * whole request is there; the request is then recorded and passed to the handler, and the returned
 * FakeResponse decides whether the client gets silence, an aborted connection, a plain body or a
 * chunked stream. Connections stay open after an answer, so one socket can carry several requests.
 * Sockets are tracked through QPointer because they delete themselves once disconnected.
 */
#include "support/fake_http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace zephra::test {

namespace {

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpServer::_onConnection);
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("fake server cannot listen");
}

FakeHttpServer::~FakeHttpServer() {
    // The sockets are the listener's children; they must go before the members they update.
    for (auto& s : sockets_) {
        if (!s) continue;
        // Cuts the readyRead and destroyed handlers first, so deleting the socket calls nothing
        // back into the server being torn down.
        s->disconnect(this);
        delete s.data();
    }
    sockets_.clear();
}

quint16 FakeHttpServer::port() const {
    return server_.serverPort();
}

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::closeConnections() {
    for (auto& s : sockets_) {
        if (s) s->abort();
    }
}

void FakeHttpServer::_onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        sockets_ << socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The pointer serves just as a map key here. Dropping the entry keeps a later socket at
        // the same address from inheriting old bytes.
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
    }
}

void FakeHttpServer::_onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // One read may hold part of a request or several, so this loops until the buffer has no
    // complete one left.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        FakeRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.front().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The body is still arriving: keep everything and parse the headers again on the next
        // readyRead. With end = 40 and length = 10, 54 bytes are needed, 4 of them for the blank
        // line.
        if (buffer.size() < end + 4 + length) return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        // Recorded before the handler runs, so hung and dropped requests count in requests() too.
        requests_ << request;
        _answer(socket, handler_(request));
    }
}

void FakeHttpServer::_answer(QTcpSocket* socket, const FakeResponse& response) {
    if (response.hang) return;
    if (response.drop) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                      reason(response.status) + "\r\nContent-Type: " + response.contentType +
                      "\r\n" + response.extraHeaders;
    if (!response.streamed) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
        return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    socket->flush();
    QPointer<QTcpSocket> guard(socket);
    auto chunks = std::make_shared<std::vector<QByteArray>>(response.chunks);
    auto index = std::make_shared<size_t>(0);
    // Owned by the socket, so the stream stops when the connection is deleted.
    auto* timer = new QTimer(socket);
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, socket, [guard, chunks, index, timer, response] {
        if (!guard) return;
        if (*index < chunks->size()) {
            const QByteArray& chunk = (*chunks)[(*index)++];
            // Chunk sizes go out in hex: 26 bytes are announced as "1a". Scripted chunks must not
            // be empty, since size 0 ends the body.
            guard->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            guard->flush();
            return;
        }
        timer->stop();
        // Tested before abortAfterChunks, so keepOpen wins if both are set.
        if (response.keepOpen) return;
        if (response.abortAfterChunks) {
            guard->abort();
            return;
        }
        guard->write("0\r\n\r\n");
        guard->flush();
    });
    timer->start();
}

}  // namespace zephra::test
