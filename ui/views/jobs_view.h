// JobsView: the server's media jobs. A list column (live-updates dot, refresh, status chips, the
// list) and, from 700 pixels of width, the selected job beside it; the list reloads whenever the
// event stream reports a job change, and a failed job can be sent back to the queue.
#pragma once

#include <QJsonObject>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <memory>
#include <optional>

#include "ui/views/client_view.h"

namespace zephra::ui {

class ChipRow;
class JobDelegate;
class JobListModel;
class SwipeListView;

class JobsView : public ClientView {
    Q_OBJECT
  public:
    static constexpr int sideBySideWidth = 700;

    explicit JobsView(ClientContext& context, QWidget* parent = nullptr);

    void refresh() override;

    bool narrow() const { return narrow_; }
    bool loading() const;
    int listWidth() const;
    JobListModel* model() const { return model_; }
    SwipeListView* listView() const { return list_; }
    ChipRow* chips() const { return chips_; }
    QLabel* liveDot() const { return sse_; }
    bool liveUpdatesActive() const { return live_; }
    std::optional<QJsonObject> selectedJob() const { return selected_; }
    QWidget* detailPane() const { return detailHost_; }
    void tapRow(int row);
    void openRowActions(int row);
    // Sends the job back to the queue (nothing when its id is not an integer).
    void retryJob(const QJsonObject& job);

  signals:
    void listUpdated();
    // A retry answered: "Job queued for retry" or "Retry failed: {error}".
    void retryFinished(const QString& message);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _applyLayout();
    void _reload();
    void _showDetail();
    void _setLive(bool live);

    std::shared_ptr<services::FetchHolder> holder_;
    std::shared_ptr<services::EventStreamHolder> events_;
    bool refreshing_ = false;
    bool narrow_ = false;
    bool live_ = false;
    QString statusFilter_ = QStringLiteral("All");
    std::optional<QJsonObject> selected_;
    QWidget* listColumn_;
    QWidget* divider_;
    QWidget* detailHost_;
    QStackedLayout* detailStack_;
    QWidget* placeholder_;
    QLabel* sse_;
    ChipRow* chips_;
    QStackedLayout* area_;
    QWidget* spinner_;
    QWidget* empty_;
    SwipeListView* list_;
    JobListModel* model_;
    JobDelegate* delegate_;
    QTimer spin_;
};

}  // namespace zephra::ui
