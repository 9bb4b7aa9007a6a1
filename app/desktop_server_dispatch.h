// One request to the in-process server, answered by its own request pipeline (access check, route
// table, handler) on the server loop, without a socket: the server-mode screens speak the same
// HTTP API as the dashboard and the client mode do.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <boost/asio/awaitable.hpp>
#include <string>

namespace zephra {
class ZephraServer;
}

namespace zephra::desktop {

struct LocalReply {
    int status = 0;
    QByteArray body;

    bool ok() const { return status == 200; }
    // The decoded body; null when it is no JSON.
    QJsonValue json() const;
    // The answer's "error" member, else its body, else "HTTP {status}".
    QString errorText() const;
};

// Server loop only; the three texts must outlive the call. `target` is a path with its query;
// `body` is sent as the JSON request body. The request carries the server's own token, so it passes
// the access check as a client with the token would. An answer the pipeline refuses with a request
// error comes back as
// {"error": message} with that status, as the connection would send it.
boost::asio::awaitable<LocalReply> dispatchLocal(ZephraServer& server, const std::string& method,
                                                 const std::string& target,
                                                 const std::string& body);

}  // namespace zephra::desktop
