// JobsView: the server's media jobs. A list column (live-updates dot, refresh, status chips, the
// list) and, from 700 pixels of width, the selected job beside it; the list reloads whenever the
// event stream reports a job change, and a failed job can be sent back to the queue.
#pragma once

#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <memory>
#include <optional>

#include "ui/views/list_detail_view.h"

namespace zephra::ui {

class ChipRow;
class JobDelegate;
class JobListModel;
class SyncPanel;

class JobsView : public ListDetailView {
    Q_OBJECT
  public:
    explicit JobsView(ClientContext& context, QWidget* parent = nullptr);

    JobListModel* model() const { return model_; }
    ChipRow* chips() const { return chips_; }
    QLabel* liveDot() const { return sse_; }
    bool liveUpdatesActive() const { return live_; }
    std::optional<QJsonObject> selectedJob() const { return selected_; }
    void tapRow(int row) override;
    void openRowActions(int row) override;
    // The sync state and the actions waiting in the offline queue above the list (made once).
    void showSyncPanel(bool shown);
    SyncPanel* syncPanel() const { return syncPanel_; }
    // Sends the job back to the queue (nothing when its id is not an integer).
    void retryJob(const QJsonObject& job);

  signals:
    // A retry answered: "Job queued for retry" or "Retry failed: {error}".
    void retryFinished(const QString& message);

  protected:
    void reload() override;
    QWidget* makeDetail() override;

  private:
    void _setLive(bool live);

    std::shared_ptr<services::EventStreamHolder> events_;
    bool live_ = false;
    std::optional<QJsonObject> selected_;
    QLabel* sse_;
    ChipRow* chips_;
    JobListModel* model_;
    JobDelegate* delegate_;
    QTimer spin_;
    SyncPanel* syncPanel_ = nullptr;
};

}  // namespace zephra::ui
