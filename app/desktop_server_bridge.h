// ServerBridge: the one way the desktop screens reach the in-process ZephraServer. The server runs
// on its own thread with its own io_context (the server loop); the bridge posts work onto that
// loop and hands results back to the interface thread with QMetaObject::invokeMethod, so the
// interface thread never waits on the server.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/desktop_server_dispatch.h"
#include "server/startup_sequence.h"

namespace zephra::desktop {

// What the server control screen shows of a running server, read on the server loop.
struct ServerSnapshot {
    QString localIp;
    int port = 8004;
    QString authToken;
    QVariantMap tools;  // the tool check map: "ffmpeg" → bool, "ffmpeg_source" → text, ...
    std::optional<QString> syncDeviceName;
    int syncPeerCount = 0;
};

class ServerBridge : public QObject {
    Q_OBJECT
  public:
    explicit ServerBridge(StartupOptions options, QObject* parent = nullptr);
    // Stops a running server and ends the server thread (the only place that waits: the program
    // is ending).
    ~ServerBridge() override;

    // Runs the start-up sequence on the server loop. Ignored while a start is under way.
    void start();
    // Stops the running server (if any) on the server loop; `stopped` follows.
    void stop();
    bool starting() const { return starting_; }
    const StartupOptions& options() const { return options_; }

    // Sends one request through the running server's own pipeline on the server loop (no
    // socket) and hands the answer to `done` on the interface thread, as long as `receiver`
    // still exists. Without a running server the answer is 503 "Server not running".
    void request(QObject* receiver, const QString& method, const QString& target,
                 const QJsonObject& body, std::function<void(LocalReply)> done);
    void request(QObject* receiver, const QString& method, const QString& target,
                 std::function<void(LocalReply)> done) {
        request(receiver, method, target, QJsonObject(), std::move(done));
    }
    // Revokes the pairing PIN on the server loop (no route revokes one).
    void revokePairingPin();

  signals:
    // start() handed the start-up sequence to the server thread.
    void startRequested();
    void statusDetail(const QString& text);
    void logsDirKnown(const QString& dir);
    void started(const zephra::desktop::ServerSnapshot& snapshot);
    void startFailed(const QString& error);
    void stopped();

  private:
    // Runs `work` on the server loop with the current server (nullptr when there is none) and
    // hands its result to `done` on the interface thread, or its error text to `failed`, as long
    // as `receiver` still exists.
    template <class R>
    void call(QObject* receiver, std::function<boost::asio::awaitable<R>(ZephraServer*)> work,
              std::function<void(R)> done, std::function<void(QString)> failed = {});
    // Runs `fn` on the interface thread (callable from the server loop).
    void toUi(std::function<void()> fn);

    boost::asio::awaitable<void> _runShutdown();
    boost::asio::awaitable<void> _runStart();
    boost::asio::awaitable<void> _runStop();
    static ServerSnapshot _snapshot(RunningServer& running, const std::string& ip);

    StartupOptions options_;
    bool starting_ = false;  // interface thread only
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    // Server loop only: the server of the last start, and stopped ones kept until the bridge
    // goes (handlers that were under way when they stopped may still refer to them).
    std::unique_ptr<RunningServer> current_;
    std::vector<std::unique_ptr<RunningServer>> retired_;
    bool loopStarting_ = false;    // server loop only: a start-up sequence is running
    bool stopAfterStart_ = false;  // server loop only: stop once that sequence ends
    std::thread thread_;
};

template <class R>
void ServerBridge::call(QObject* receiver,
                        std::function<boost::asio::awaitable<R>(ZephraServer*)> work,
                        std::function<void(R)> done, std::function<void(QString)> failed) {
    // Everything the call needs lives in one shared state held by the handlers, so no coroutine
    // frame has to own a capture or a parameter of its own.
    struct State {
        QPointer<QObject> target;
        std::function<boost::asio::awaitable<R>(ZephraServer*)> work;
        std::function<void(R)> done;
        std::function<void(QString)> failed;
    };
    auto state = std::make_shared<State>(
        State{QPointer<QObject>(receiver), std::move(work), std::move(done), std::move(failed)});
    boost::asio::post(io_, [this, state] {
        ZephraServer* server = current_ ? current_->server.get() : nullptr;
        boost::asio::co_spawn(io_, state->work(server),
                              [this, state](std::exception_ptr error, R result) {
                                  if (error) {
                                      QString text;
                                      try {
                                          std::rethrow_exception(error);
                                      } catch (const std::exception& e) {
                                          text = QString::fromStdString(e.what());
                                      } catch (...) {
                                          text = QStringLiteral("unknown error");
                                      }
                                      toUi([state, text] {
                                          if (state->target && state->failed) state->failed(text);
                                      });
                                      return;
                                  }
                                  toUi([state, result = std::move(result)] {
                                      if (state->target && state->done) state->done(result);
                                  });
                              });
    });
}

}  // namespace zephra::desktop

Q_DECLARE_METATYPE(zephra::desktop::ServerSnapshot)
