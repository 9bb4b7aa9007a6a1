#include "app/desktop_server_bridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <boost/json.hpp>

#include "app/desktop_startup_trace.h"
#include "app/desktop_sync_info.h"
#include "core/log.h"
#include "net/local_ip.h"
#include "ui/dev_log/dev_log.h"

namespace zephra::desktop {

namespace asio = boost::asio;

ServerBridge::ServerBridge(StartupOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), work_(asio::make_work_guard(io_)) {
    qRegisterMetaType<ServerSnapshot>();
    // Every line the in-process server writes (component lines, pipeline and speech modules)
    // stays on the console and reaches the developer log on the interface thread.
    setLogSink([this](LogStream stream, std::string_view line) {
        writeConsole(stream, line);
        const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        const bool isError = stream == LogStream::Err;
        toUi([text, isError] {
            if (isError) {
                ui::DevLog::instance().error(text);
            } else {
                ui::DevLog::instance().info(text);
            }
        });
    });
    thread_ = std::thread([this] { io_.run(); });
}

ServerBridge::~ServerBridge() {
    setLogSink({});
    asio::co_spawn(io_, _runShutdown(), asio::detached);
    work_.reset();
    thread_.join();
    // The loop has ended: the servers can go while the io_context they used still exists.
    current_.reset();
    retired_.clear();
}

asio::awaitable<void> ServerBridge::_runShutdown() {
    if (current_ && current_->server && current_->failure.empty() && !loopStarting_) {
        co_await current_->server->stop();
    }
    io_.stop();
}

void ServerBridge::toUi(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void ServerBridge::request(QObject* receiver, const QString& method, const QString& target,
                           const QJsonObject& body, std::function<void(LocalReply)> done) {
    std::string payload = body.isEmpty() && method == QLatin1String("GET")
                              ? std::string()
                              : QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    call<LocalReply>(
        receiver,
        [verb = method.toStdString(), path = target.toStdString(),
         payload = std::move(payload)](ZephraServer* server) -> asio::awaitable<LocalReply> {
            if (!server) {
                co_return LocalReply{503, QByteArrayLiteral("{\"error\":\"Server not running\"}")};
            }
            LocalReply reply = co_await dispatchLocal(*server, verb, path, payload);
            co_return reply;
        },
        done,
        [done](QString error) {
            if (done) {
                done(LocalReply{500, QJsonDocument(QJsonObject{{"error", error}}).toJson()});
            }
        });
}

void ServerBridge::revokePairingPin() {
    call<bool>(this,
               [](ZephraServer* server) -> asio::awaitable<bool> {
                   if (server) desktop::revokePairingPin(*server);
                   co_return true;
               },
               {});
}

void ServerBridge::start() {
    if (starting_) return;  // a second press while starting would race for the port
    starting_ = true;
    asio::co_spawn(io_, _runStart(), asio::detached);
    emit startRequested();
}

void ServerBridge::stop() {
    asio::co_spawn(io_, _runStop(), asio::detached);
}

asio::awaitable<void> ServerBridge::_runStart() {
    traceStartup("server loop took the start");
    loopStarting_ = true;
    // A server still running from an earlier start is stopped first so the port is free.
    if (current_) {
        if (current_->server && current_->failure.empty()) co_await current_->server->stop();
        retired_.push_back(std::move(current_));
    }
    auto running = std::make_unique<RunningServer>();
    RunningServer* out = running.get();
    current_ = std::move(running);
    bool logsDirSent = false;
    auto reportLogsDir = [&] {
        if (logsDirSent || out->logsDir.empty()) return;
        logsDirSent = true;
        const QString dir = QString::fromStdString(out->logsDir.string());
        toUi([this, dir] { emit logsDirKnown(dir); });
    };
    StartupCallbacks callbacks{
        [&, this](const std::string& s) {
            if (startupTraceOn()) traceStartup(("server stage: " + s).c_str());
            reportLogsDir();
            const QString text = QString::fromStdString(s);
            toUi([this, text] { emit statusDetail(text); });
        },
        [this](const std::string& s) {
            if (startupTraceOn()) traceStartup(("server log: " + s).c_str());
            const QString text = QString::fromStdString(s);
            toUi([text] { ui::DevLog::instance().info(text); });
        },
        [this](const std::string& s) {
            const QString text = QString::fromStdString(s);
            toUi([text] { ui::DevLog::instance().error(text); });
        },
    };
    co_await runStartupSequence(io_, options_, callbacks, *out);
    traceStartup("server start-up sequence done");
    reportLogsDir();
    loopStarting_ = false;
    if (stopAfterStart_) {
        // The screen asked for a stop while the start was under way: honour it now.
        stopAfterStart_ = false;
        if (out->server) co_await out->server->stop();
        retired_.push_back(std::move(current_));
        toUi([this] {
            starting_ = false;
            emit stopped();
        });
        co_return;
    }
    if (!out->failure.empty()) {
        // Keep the error without its "Server start failed: " lead; the log has the full line.
        std::string error = out->failure;
        const std::string lead = "Server start failed: ";
        if (error.rfind(lead, 0) == 0) error = error.substr(lead.size());
        // A server that got as far as binding is stopped again so that nothing stays half up.
        if (out->server) co_await out->server->stop();
        const QString text = QString::fromStdString(error);
        toUi([this, text] {
            starting_ = false;
            emit startFailed(text);
        });
        co_return;
    }
    // The address the server can be reached at: the bound one when it names one (a server
    // bound to 127.0.0.1 is not reachable at the LAN address), else this machine's address.
    const std::string ip = reachableHost(out->config->bind());
    ServerSnapshot snapshot = _snapshot(*out, ip);
    traceStartup("server snapshot taken");
    toUi([this, snapshot] {
        starting_ = false;
        emit started(snapshot);
    });
}

asio::awaitable<void> ServerBridge::_runStop() {
    if (loopStarting_) {
        stopAfterStart_ = true;
        co_return;
    }
    if (current_) {
        if (current_->server && current_->failure.empty()) co_await current_->server->stop();
        retired_.push_back(std::move(current_));
    }
    toUi([this] { emit stopped(); });
}

ServerSnapshot ServerBridge::_snapshot(RunningServer& running, const std::string& ip) {
    ServerSnapshot s;
    s.localIp = QString::fromStdString(ip);
    s.port = running.server->boundPort();
    s.authToken = QString::fromStdString(running.config->authToken());
    const std::string tools = boost::json::serialize(running.resolver->checkAllTools());
    s.tools = QJsonDocument::fromJson(QByteArray::fromStdString(tools)).object().toVariantMap();
    const SyncInfo sync = syncInfoOf(*running.server);
    if (sync.deviceName) s.syncDeviceName = QString::fromStdString(*sync.deviceName);
    s.syncPeerCount = sync.peerCount;
    return s;
}

}  // namespace zephra::desktop
