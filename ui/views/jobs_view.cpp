#include "ui/views/jobs_view.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "services/api_client.h"
#include "ui/views/job_detail.h"
#include "ui/views/job_list.h"
#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

JobsView::JobsView(ClientContext& context, QWidget* parent) : ClientView(context, parent) {
    setObjectName(QStringLiteral("jobsView"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    listColumn_ = pageWidget();
    auto* column = new QVBoxLayout(listColumn_);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("work"), 24, QStringLiteral("accent")));
    auto* heading = textLabel(QStringLiteral("Jobs"), QStringLiteral("title"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1);
    sse_ = new QLabel();
    sse_->setObjectName(QStringLiteral("sseIndicator"));
    sse_->setFixedSize(12, 12);
    header->addWidget(sse_);
    auto* refresh = new QToolButton();
    refresh->setText(QStringLiteral("refresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setProperty("appBarAction", "true");
    refresh->setProperty("glyphSize", "24");
    connect(refresh, &QToolButton::clicked, this, &JobsView::refresh);
    header->addWidget(refresh);
    column->addLayout(header);
    chips_ = new ChipRow({"All", "queued", "running", "done", "failed"},
                         {"All", "Queued", "Running", "Done", "Failed"});
    chips_->setSelected(statusFilter_);
    column->addWidget(chips_);
    column->addWidget(divider());

    area_ = new QStackedLayout();
    spinner_ = new QWidget();
    auto* spinnerBox = new QVBoxLayout(spinner_);
    spinnerBox->addWidget(new Spinner(32), 0, Qt::AlignCenter);
    empty_ = emptyState(QStringLiteral("inbox"), QStringLiteral("No jobs"));
    list_ = new SwipeListView();
    list_->setObjectName(QStringLiteral("jobList"));
    model_ = new JobListModel(this);
    delegate_ = new JobDelegate(context_.theme, this);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setSwipeFilter([](const QModelIndex& index) {
        return index.data(JobListModel::JobRole).toJsonObject().value("status").toString() ==
               QLatin1String("failed");
    });
    area_->addWidget(spinner_);
    area_->addWidget(empty_);
    area_->addWidget(list_);
    column->addLayout(area_, 1);
    row->addWidget(listColumn_);

    divider_ = verticalDivider();
    row->addWidget(divider_);
    detailHost_ = pageWidget();
    detailStack_ = new QStackedLayout(detailHost_);
    placeholder_ = new QWidget();
    auto* placeBox = new QVBoxLayout(placeholder_);
    placeBox->addStretch(1);
    placeBox->addWidget(iconLabel(QStringLiteral("touch_app"), 48, QStringLiteral("muted")), 0,
                        Qt::AlignHCenter);
    auto* hint =
        textLabel(QStringLiteral("Select a job to view details"), {}, QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignCenter);
    placeBox->addWidget(hint);
    placeBox->addStretch(1);
    detailStack_->addWidget(placeholder_);
    row->addWidget(detailHost_, 1);

    connect(chips_, &ChipRow::chosen, this, [this](const QString& value) {
        statusFilter_ = value;
        _reload();
    });
    connect(list_, &SwipeListView::rowActivated, this,
            [this](const QModelIndex& index) { tapRow(index.row()); });
    connect(list_, &SwipeListView::swiped, this,
            [this](const QModelIndex& index) { openRowActions(index.row()); });
    // A running job's ring turns while it is on screen.
    spin_.setInterval(80);
    connect(&spin_, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));

    holder_ = context_.state.jobs();
    connect(holder_.get(), &services::FetchHolder::changed, this, [this] {
        refreshing_ = false;
        _reload();
    });
    events_ = context_.state.eventStream();
    _setLive(events_->latest().has_value() && !events_->error());
    connect(events_.get(), &services::EventStreamHolder::event, this,
            [this](const QJsonObject& event) {
                _setLive(true);
                static const QStringList reloading{"done", "failed", "running", "enqueued"};
                if (reloading.contains(event.value("event").toString())) holder_->invalidate();
            });
    connect(events_.get(), &services::EventStreamHolder::failed, this, [this] { _setLive(false); });
    _applyLayout();
    _reload();
}

void JobsView::_setLive(bool live) {
    live_ = live;
    setStyleProp(sse_, "dot", live ? QStringLiteral("success") : QStringLiteral("muted"));
    sse_->setToolTip(live ? QStringLiteral("Live updates active")
                          : QStringLiteral("Live updates inactive"));
    sse_->setAccessibleName(sse_->toolTip());
    sse_->setStyleSheet(QStringLiteral("border-width: 2px; border-radius: 6px;"));
}

bool JobsView::loading() const {
    return holder_->loading() || refreshing_;
}

int JobsView::listWidth() const {
    return listColumn_->width();
}

void JobsView::refresh() {
    refreshing_ = true;
    _reload();
    holder_->invalidate();
}

void JobsView::_reload() {
    if (loading()) {
        area_->setCurrentWidget(spinner_);
        spin_.stop();
        emit listUpdated();
        return;
    }
    const auto current = jobId(list_->currentIndex().data(JobListModel::JobRole).toJsonObject());
    model_->setJobs(holder_->list(), statusFilter_);
    model_->setSelectedId(selected_ ? jobId(*selected_) : std::nullopt);
    area_->setCurrentWidget(model_->rowCount() == 0 ? empty_ : static_cast<QWidget*>(list_));
    if (model_->hasRunning()) {
        spin_.start();
    } else {
        spin_.stop();
    }
    if (current) {
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (jobId(model_->jobAt(r)) == current) {
                list_->setCurrentIndex(model_->index(r));
                break;
            }
        }
    }
    emit listUpdated();
}

void JobsView::tapRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    selected_ = model_->jobAt(row);
    model_->setSelectedId(jobId(*selected_));
    list_->setCurrentIndex(model_->index(row));
    if (narrow_) {
        const QJsonObject job = *selected_;
        if (auto* stack = pageStackOf(this)) {
            stack->push(new JobDetailPage(job, [self = QPointer<JobsView>(this), job] {
                if (self) self->retryJob(job);
            }));
        }
        return;
    }
    _showDetail();
}

void JobsView::openRowActions(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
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
                holder_->invalidate();
                message = QStringLiteral("Job queued for retry");
            } else {
                message = QStringLiteral("Retry failed: %1").arg(r.error->text());
            }
            QWidget* page = pageStackOf(this) ? pageStackOf(this)->currentWidget() : this;
            showSnackBar(page ? page : this, message);
            emit retryFinished(message);
        });
}

void JobsView::_showDetail() {
    while (detailStack_->count() > 1) {
        QWidget* old = detailStack_->widget(1);
        detailStack_->removeWidget(old);
        old->deleteLater();
    }
    if (!selected_) {
        detailStack_->setCurrentWidget(placeholder_);
        return;
    }
    const QJsonObject job = *selected_;
    auto* detail = new JobDetail(job, [self = QPointer<JobsView>(this), job] {
        if (self) self->retryJob(job);
    });
    detailStack_->addWidget(detail);
    detailStack_->setCurrentWidget(detail);
}

void JobsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void JobsView::_applyLayout() {
    const bool narrow = width() < sideBySideWidth;
    const bool changed = narrow != narrow_;
    narrow_ = narrow;
    divider_->setVisible(!narrow_);
    detailHost_->setVisible(!narrow_);
    list_->setSwipeEnabled(narrow_);
    if (narrow_) {
        listColumn_->setMinimumWidth(0);
        listColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        listColumn_->setFixedWidth(listColumnWidth(width(), 0.38, 300, 450));
    }
    if (changed && !narrow_) _showDetail();
}

}  // namespace zephra::ui
