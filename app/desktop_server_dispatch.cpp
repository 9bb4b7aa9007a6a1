/*
 * Answers an API call inside the process by building a request in memory and awaiting the server's
 * own handler. dispatchLocal wraps the body in a reader, adds the JSON content type and the bearer
 * token, splits the target into path and query, and turns the response or a thrown exception into
 * a LocalReply. The caller can then decode the reply with json() or take a message from
 * errorText().
 */
#include "app/desktop_server_dispatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <boost/json.hpp>
#include <memory>

#include "http/request.h"
#include "http/response.h"
#include "server/zephra_server.h"

namespace zephra::desktop {

namespace asio = boost::asio;

namespace {

// The request's headers and body, held in memory.
class LocalBody : public http::BodyReader {
  public:
    explicit LocalBody(std::string body) : body_(std::move(body)) {}
    http::RequestFields headers;

    const http::RequestFields& fields() const override { return headers; }
    std::optional<std::uint64_t> contentLength() const override { return body_.size(); }
    asio::awaitable<std::string> readAll(std::uint64_t limit) override {
        // The limit is inclusive: with a limit of 10, a body of 10 bytes is returned and one of 11
        // throws.
        if (body_.size() > limit) throw http::BodyTooLarge();
        co_return body_;
    }
    asio::awaitable<void> readChunks(std::function<asio::awaitable<void>(std::string_view)> sink,
                                     std::uint64_t limit) override {
        if (body_.size() > limit) throw http::BodyTooLarge();
        // The whole body goes to the sink as one chunk, even when it is empty. The view points
        // into body_, so it is valid only while the reader lives.
        co_await sink(body_);
    }

  private:
    std::string body_;
};

LocalReply errorReply(int status, const std::string& message) {
    boost::json::object body;
    body["error"] = message;
    return {status, QByteArray::fromStdString(boost::json::serialize(body))};
}

}  // namespace

QJsonValue LocalReply::json() const {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return {};
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QString LocalReply::errorText() const {
    // An array or a body that fails to parse becomes an empty object here, so the lookup finds
    // nothing and the raw body is used. An empty body with status 503 gives "HTTP 503".
    const QJsonValue error = json().toObject().value(QStringLiteral("error"));
    if (error.isString()) return error.toString();
    if (!body.isEmpty()) return QString::fromUtf8(body);
    return QStringLiteral("HTTP %1").arg(status);
}

asio::awaitable<LocalReply> dispatchLocal(ZephraServer& server, const std::string& method,
                                          const std::string& target, const std::string& body) {
    auto reader = std::make_unique<LocalBody>(body);
    reader->headers.set(boost::beast::http::field::content_type, "application/json");
    reader->headers.set(boost::beast::http::field::authorization,
                        "Bearer " + std::string(server.config().authTokenView()));
    http::Request request;
    request.method = method;
    request.target = target;
    request.remoteAddress = "127.0.0.1";
    if (!http::parseTarget(request.target, request.path, request.query)) {
        co_return errorReply(400, "Bad request target");
    }
    // request.body is a borrowed pointer, so reader has to stay alive until handle() has finished.
    request.body = reader.get();
    http::Response response;
    std::optional<LocalReply> refused;
    try {
        response = co_await server.handle(request);
    } catch (const http::RequestError& e) {
        refused = errorReply(static_cast<int>(e.status()), e.what());
    } catch (const std::exception& e) {
        refused = errorReply(500, e.what());
    }
    if (refused) co_return *refused;
    LocalReply reply;
    reply.status = static_cast<int>(response.status);
    // A shared body takes precedence over response.body. Either way the bytes are copied, so the
    // reply does not depend on the response.
    if (response.sharedBody) {
        reply.body = QByteArray::fromStdString(*response.sharedBody);
    } else {
        reply.body = QByteArray::fromStdString(response.body);
    }
    co_return reply;
}

}  // namespace zephra::desktop
