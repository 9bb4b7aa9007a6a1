/*
 * Fills a job list from a shared jobs holder and keeps it current from an event stream. The
 * constructor builds the controls, watches the holder and then subscribes to the stream; certain
 * events invalidate the holder, and its published values come back through reload(). Taps and the
 * row's action sheet work on copies of the job's JSON, so a reload cannot change which job an open
 * page or sheet acts on. Retries go through retryJob(), which invalidates the same holder on
 * success.
 */
#include "ui/views/jobs_view.h"

#include <QPointer>

#include "services/api_client.h"
#include "ui/views/job_detail.h"
#include "ui/views/job_list.h"
#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/views/sync_panel.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

// The list column takes 0.38 of the view, kept within 300 to 450 pixels: a 1000 pixel view gives
// 380, while 700 would give 266 and is raised to 300.
JobsView::JobsView(ClientContext& context, QWidget* parent)
    : ListDetailView(context, {0.38, 300, 450}, QStringLiteral("Select a job to view details"),
                     parent) {
    setObjectName(QStringLiteral("jobsView"));
    QHBoxLayout* header = addHeading(QStringLiteral("work"), QStringLiteral("Jobs"));
    sse_ = new QLabel();
    sse_->setObjectName(QStringLiteral("sseIndicator"));
    sse_->setFixedSize(12, 12);
    // The refresh button is the row's last item, so count() - 1 puts the dot just before it.
    header->insertWidget(header->count() - 1, sse_);
    chips_ = addStatusChips({"All", "queued", "running", "done", "failed"},
                            {"All", "Queued", "Running", "Done", "Failed"});
    model_ = new JobListModel(this);
    delegate_ = new JobDelegate(context_.theme, this);
    SwipeListView* list =
        addListArea(QStringLiteral("jobList"), model_, delegate_,
                    emptyState(QStringLiteral("inbox"), QStringLiteral("No jobs")));
    list->setSwipeFilter([](const QModelIndex& index) {
        return index.data(JobListModel::JobRole).toJsonObject().value("status").toString() ==
               QLatin1String("failed");
    });

    // A running job's ring turns while it is on screen.
    spin_.setInterval(80);
    connect(&spin_, &QTimer::timeout, list->viewport(), qOverload<>(&QWidget::update));

    // watch() has to come before the event connection and reload(), since both use holder().
    watch(context_.state.jobs());
    events_ = context_.state.eventStream();
    // The signals tell only of later changes, so the dot starts from what the stream has already
    // seen.
    _setLive(events_->latest().has_value() && !events_->error());
    connect(events_.get(), &services::EventStreamHolder::event, this,
            [this](const QJsonObject& event) {
                // Any event shows that the stream is alive, even one that does not touch the list.
                _setLive(true);
                static const QStringList reloading{"done", "failed", "running", "enqueued"};
                if (reloading.contains(event.value("event").toString())) holder().invalidate();
            });
    connect(events_.get(), &services::EventStreamHolder::failed, this, [this] { _setLive(false); });
    reload();
}

void JobsView::showSyncPanel(bool shown) {
    if (shown && !syncPanel_) {
        syncPanel_ = new SyncPanel(context_, this);
        column()->insertWidget(1, syncPanel_);  // under the heading
    }
    if (syncPanel_) syncPanel_->setVisible(shown);
}

void JobsView::_setLive(bool live) {
    live_ = live;
    setStyleProp(sse_, "dot", live ? QStringLiteral("success") : QStringLiteral("muted"));
    sse_->setToolTip(live ? QStringLiteral("Live updates active")
                          : QStringLiteral("Live updates inactive"));
    sse_->setAccessibleName(sse_->toolTip());
    sse_->setStyleSheet(QStringLiteral("border-width: 2px; border-radius: 6px;"));
}

// While loading, the model keeps its old rows behind the spinner and the repaint timer rests.
// Otherwise the rows are replaced under the current filter, and the timer runs only if the model
// has a running job.
void JobsView::reload() {
    if (loading()) {
        showListState(0);
        spin_.stop();
        return;
    }
    SwipeListView* list = listView();
    // Rows can move when the jobs are replaced, so the current row is remembered by job id and not
    // by number. If job 7 moves from row 0 to row 1, the loop below finds it there; if the filter
    // has dropped it, no row is set.
    const auto current = jobId(list->currentIndex().data(JobListModel::JobRole).toJsonObject());
    model_->setJobs(holder().list(), statusFilter());
    model_->setSelectedId(selected_ ? jobId(*selected_) : std::nullopt);
    if (model_->hasRunning()) {
        spin_.start();
    } else {
        spin_.stop();
    }
    if (current) {
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (jobId(model_->jobAt(r)) == current) {
                list->setCurrentIndex(model_->index(r));
                break;
            }
        }
    }
    showListState(model_->rowCount());
}

void JobsView::tapRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // The selection is stored in the narrow layout too, so makeDetail() has it when the view later
    // becomes wide enough for the pane.
    selected_ = model_->jobAt(row);
    model_->setSelectedId(jobId(*selected_));
    listView()->setCurrentIndex(model_->index(row));
    if (narrow()) {
        const QJsonObject job = *selected_;
        if (auto* stack = pageStackOf(this)) {
            stack->push(new JobDetailPage(job, [self = QPointer<JobsView>(this), job] {
                if (self) self->retryJob(job);
            }));
        }
        return;
    }
    showDetail(makeDetail());
}

void JobsView::openRowActions(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // The job is copied now because a reload while the sheet is open can put another job on this
    // row.
    const QJsonObject job = model_->jobAt(row);
    auto* sheet = new ActionSheet(
        this, QStringLiteral("Job #%1 - %2").arg(jobText(job, "id"), jobText(job, "type")));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto retry = [self = QPointer<JobsView>(this), job] {
        if (self) self->retryJob(job);
    };
    sheet->addEntry(QStringLiteral("visibility"), QStringLiteral("View Details"),
                    QStringLiteral("accent"), [this, job, retry] {
                        if (auto* stack = pageStackOf(this)) {
                            stack->push(new JobDetailPage(job, retry));
                        }
                    });
    if (jobText(job, "status") == QLatin1String("failed")) {
        sheet->addEntry(QStringLiteral("refresh"), QStringLiteral("Retry Job"),
                        QStringLiteral("warning"), retry);
    }
    sheet->open();
}

void JobsView::retryJob(const QJsonObject& job) {
    const auto id = jobId(job);
    if (!id) return;
    context_.state.apiClient()->retryJob(
        *id, this, [this](const services::ApiResult<QJsonObject>& r) {
            QString message;
            if (r.ok()) {
                holder().invalidate();
                message = QStringLiteral("Job queued for retry");
            } else {
                message = QStringLiteral("Retry failed: %1").arg(r.error->text());
            }
            // In the narrow layout a detail page may cover this view, so the message goes on the
            // page in front; a stack with no current page falls back to the view.
            QWidget* page = pageStackOf(this) ? pageStackOf(this)->currentWidget() : this;
            showSnackBar(page ? page : this, message);
            emit retryFinished(message);
        });
}

QWidget* JobsView::makeDetail() {
    if (!selected_) return nullptr;
    const QJsonObject job = *selected_;
    return new JobDetail(job, [self = QPointer<JobsView>(this), job] {
        if (self) self->retryJob(job);
    });
}

}  // namespace zephra::ui
