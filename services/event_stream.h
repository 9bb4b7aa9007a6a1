// Reader of the server's event stream (GET /api/events): every line "data: {json object}"
// becomes one event, in the order the server sent them; nothing else is delivered.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <vector>

class QNetworkReply;

namespace zephra::services {

// Splits a byte stream into lines ending in "\n", "\r\n" or "\r", also when a line end is cut
// between two chunks.
class LineSplitter {
  public:
    std::vector<QByteArray> feed(const QByteArray& chunk);
    // The unterminated rest at the end of the stream, if any.
    std::vector<QByteArray> finish();

  private:
    QByteArray partial_;
    bool afterCr_ = false;
};

// The event of one line: the object after "data: " (with the space), or nothing.
std::optional<QJsonObject> parseEventLine(const QByteArray& line);

class EventStream : public QObject {
    Q_OBJECT

  public:
    // Takes over a streaming reply that is already on its way.
    EventStream(QNetworkReply* reply, QObject* parent);
    ~EventStream() override;

    // The consumer is done: reading stops and nothing more is delivered.
    void close();
    bool closed() const { return closed_; }

  signals:
    void event(const QJsonObject& event);
    // The request or the reading failed; the stream ends.
    void failed(const QString& error);
    // The reply body ended; the stream stays open but delivers nothing more.
    void bodyEnded();

  private:
    void _read();
    void _finished();
    void _deliver(const std::vector<QByteArray>& lines);

    QPointer<QNetworkReply> reply_;
    LineSplitter splitter_;
    bool closed_ = false;
    bool ended_ = false;
};

}  // namespace zephra::services
