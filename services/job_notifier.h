// JobNotifier: a desktop notification (freedesktop notifications over the D-Bus session bus) when
// a job this client saw start ends, done or failed, with its draft's title. Follows the server's
// event stream; sends nothing while turned off or when no notification service answers.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace zephra::services {

class ClientState;
class EventStreamHolder;

class JobNotifier : public QObject {
    Q_OBJECT
  public:
    // The preferences key of the on/off setting (on by default).
    static inline const QString enabledKey = QStringLiteral("notifyJobs");

    explicit JobNotifier(ClientState& state, QObject* parent = nullptr);
    ~JobNotifier() override;

    void setEnabled(bool on) { enabled_ = on; }
    // Asked at each ending job instead of the fixed flag (the setting as it is now).
    void setEnabledCheck(std::function<bool()> check) { check_ = std::move(check); }
    bool enabled() const { return check_ ? check_() : enabled_; }

    // The summary and body of the notification for a job of `type` under `idea` that ended.
    static QString summaryFor(bool done, const QString& idea);
    static QString bodyFor(bool done, const QString& type, const QString& error);

  signals:
    // A notification was handed to the bus (its id from the service, 0 when none answered).
    void notified(const QString& summary, uint id);

  private:
    void _onEvent(const QJsonObject& event);
    void _notify(const QString& summary, const QString& body);

    std::shared_ptr<EventStreamHolder> events_;
    struct Started {
        QString idea;
        QString type;
    };
    QHash<qint64, Started> started_;
    bool enabled_ = true;
    std::function<bool()> check_;
};

}  // namespace zephra::services
