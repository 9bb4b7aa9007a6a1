#include "services/event_stream.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>

namespace zephra::services {

std::vector<QByteArray> LineSplitter::feed(const QByteArray& chunk) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    // A "\r" that ended the previous chunk already ended its line; a "\n" right after it belongs
    // to the same line end.
    if (afterCr_ && !chunk.isEmpty() && chunk.front() == '\n') start = 1;
    afterCr_ = false;
    for (qsizetype i = start; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c != '\n' && c != '\r') continue;
        partial_.append(chunk.constData() + start, i - start);
        lines.push_back(std::move(partial_));
        partial_.clear();
        if (c == '\r') {
            if (i + 1 < chunk.size()) {
                if (chunk[i + 1] == '\n') ++i;
            } else {
                afterCr_ = true;
            }
        }
        start = i + 1;
    }
    partial_.append(chunk.constData() + start, chunk.size() - start);
    return lines;
}

std::vector<QByteArray> LineSplitter::finish() {
    std::vector<QByteArray> lines;
    if (!partial_.isEmpty()) lines.push_back(std::move(partial_));
    partial_.clear();
    afterCr_ = false;
    return lines;
}

std::optional<QJsonObject> parseEventLine(const QByteArray& line) {
    static const QByteArray prefix = "data: ";
    if (!line.startsWith(prefix)) return std::nullopt;
    // The line is UTF-8 text; invalid sequences become replacement characters before parsing.
    const QByteArray text = QString::fromUtf8(line.mid(prefix.size())).toUtf8();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

EventStream::EventStream(QNetworkReply* reply, QObject* parent) : QObject(parent), reply_(reply) {
    // The reply stays a child of its network manager, which must outlive it.
    connect(reply, &QNetworkReply::readyRead, this, &EventStream::_read);
    connect(reply, &QNetworkReply::finished, this, &EventStream::_finished);
}

EventStream::~EventStream() {
    close();
}

void EventStream::close() {
    if (closed_) return;
    closed_ = true;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void EventStream::_read() {
    if (closed_ || ended_ || !reply_) return;
    _deliver(splitter_.feed(reply_->readAll()));
}

void EventStream::_deliver(const std::vector<QByteArray>& lines) {
    for (const QByteArray& line : lines) {
        // The consumer may close the stream from inside its event handler.
        if (closed_) return;
        if (auto event = parseEventLine(line)) emit this->event(*event);
    }
}

void EventStream::_finished() {
    if (closed_ || ended_ || !reply_) return;
    ended_ = true;
    const auto error = reply_->error();
    const bool answered = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0;
    // Whatever arrived before the end (or the failure) is still read.
    _deliver(splitter_.feed(reply_->readAll()));
    if (closed_) return;
    // The status is not examined: a body that simply ends (also a 401 or 503 answer) ends the
    // reading; a transport failure, also in the middle of the body, is delivered.
    if (error == QNetworkReply::NoError || (answered && error >= 200)) {
        _deliver(splitter_.finish());
        if (!closed_) emit bodyEnded();
    } else {
        emit failed(reply_->errorString());
    }
}

}  // namespace zephra::services
