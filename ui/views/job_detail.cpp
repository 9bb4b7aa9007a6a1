/*
 * Builds the widgets that show one job record as text: a heading, label and value rows, and boxed
 * blocks for the longer fields. JobDetail copies the record and rebuilds its whole content when
 * the window crosses a width limit, because the row layout and the retry button depend on it.
 * JobDetailPage puts the same widget under an app bar for use on a page stack. Retrying is left to
 * the callback passed in; neither class updates its record, so the text stays as it was at
 * construction.
 */
#include "ui/views/job_detail.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/views/job_list.h"
#include "ui/views/status_looks.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

// Word wrap lets a long value grow downwards instead of forcing the pane wider.
QLabel* selectable(const QString& text, const QString& style = {}, const QString& tone = {}) {
    auto* label = textLabel(text, style, tone);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The heading stays outside the frame, so only the text is boxed. "surface" selects the card; any
// other kind, such as "success" or "error", goes to boxFrame unchanged.
QWidget* section(const QString& heading, const QString& headingTone, const QString& text,
                 const QString& boxKind, const QString& textTone) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    auto* title = textLabel(heading, QStringLiteral("title"), headingTone);
    column->addWidget(title);
    QFrame* frame = boxKind == QLatin1String("surface") ? card() : boxFrame(boxKind);
    frame->setStyleSheet(QStringLiteral("border-radius: 6px;"));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 8, 10, 8);
    inner->addWidget(selectable(text, QStringLiteral("mono"), textTone));
    column->addWidget(frame);
    return box;
}

}  // namespace

QWidget* detailRow(const QString& label, const QString& value, bool wide) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("detailRow_") + label);
    if (wide) {
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* name = textLabel(label, {}, QStringLiteral("muted"));
        name->setFixedWidth(100);
        // Top alignment keeps the label level with the first line of a value that wraps.
        line->addWidget(name, 0, Qt::AlignTop);
        line->addWidget(selectable(value), 1);
    } else {
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(2);
        auto* name = textLabel(label, {}, QStringLiteral("muted"));
        name->setStyleSheet(QStringLiteral("font-weight: 600;"));
        column->addWidget(name);
        column->addWidget(selectable(value));
    }
    return row;
}

// The outer layout has to exist before _build(), which adds the content through layout().
JobDetail::JobDetail(const QJsonObject& job, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), job_(job), onRetry_(std::move(onRetry)) {
    setObjectName(QStringLiteral("jobDetail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _build();
}

// Only a change of class causes a rebuild: 650 to 690 pixels stays in class 1 and keeps the
// widgets, while 690 to 700 moves to class 2. This also corrects the first build, which can run
// before the widget has been placed in its window.
void JobDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rules follow the window's width (the screen), not this pane's.
    (void)event;
    const int w = window()->width();
    const int widthClass = w >= 700 ? 2 : w >= 600 ? 1 : 0;
    if (widthClass != widthClass_) _build();
}

// Class 0 is below 600 pixels, class 1 runs from 600 to 699 and class 2 starts at 700. Classes 1
// and 2 share the wide rows and the larger title and differ only in the retry button.
void JobDetail::_build() {
    const int w = window()->width();
    widthClass_ = w >= 700 ? 2 : w >= 600 ? 1 : 0;
    const bool wide = widthClass_ >= 1;
    // Null on the first call. deleteLater keeps the old widgets alive until control is back in the
    // event loop, since a rebuild can run inside a resize event.
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    auto* body = pageWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(6);
    const QString status = jobText(job_, "status");
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(jobStatusIcon(status), 24, jobStatusTone(status)));
    // The two-argument arg() fills both places in one pass, so a "%1" inside the job's own text is
    // not replaced.
    auto* title =
        selectable(QStringLiteral("Job #%1 — %2").arg(jobText(job_, "id"), jobText(job_, "type")));
    title->setObjectName(QStringLiteral("jobTitle"));
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700;").arg(wide ? 22 : 18));
    header->addWidget(title, 1);
    if (status == QLatin1String("failed") && widthClass_ == 2) {
        auto* retry = new IconButton(QStringLiteral("refresh"), QStringLiteral("Retry"),
                                     QStringLiteral("filled"));
        connect(retry, &QPushButton::clicked, this, [this] {
            if (onRetry_) onRetry_();
        });
        header->addWidget(retry);
    }
    column->addLayout(header);
    column->addSpacing(8);
    column->addWidget(detailRow(QStringLiteral("Idea"), jobText(job_, "idea"), wide));
    column->addWidget(detailRow(QStringLiteral("Status"), status, wide));
    column->addWidget(detailRow(QStringLiteral("Created"), jobText(job_, "created_at"), wide));
    // An absent time drops its row, whereas the three rows above appear even when their value is
    // empty.
    if (!jobText(job_, "started_at").isEmpty()) {
        column->addWidget(detailRow(QStringLiteral("Started"), jobText(job_, "started_at"), wide));
    }
    if (!jobText(job_, "completed_at").isEmpty()) {
        column->addWidget(
            detailRow(QStringLiteral("Completed"), jobText(job_, "completed_at"), wide));
    }
    if (const QString params = jobText(job_, "params"); !params.isEmpty()) {
        column->addWidget(section(QStringLiteral("Parameters"), {}, params, "surface", {}));
    }
    if (const QString result = jobText(job_, "result"); !result.isEmpty()) {
        column->addWidget(section(QStringLiteral("Result"), "success", result, "success", {}));
    }
    if (const QString error = jobText(job_, "error"); !error.isEmpty()) {
        column->addWidget(section(QStringLiteral("Error"), "error", error, "error", "error"));
    }
    // The stretch takes the spare height, keeping the rows together at the top.
    column->addStretch(1);
    content_ = scrollColumn(body);
    layout()->addWidget(content_);
}

JobDetailPage::JobDetailPage(const QJsonObject& job, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("jobDetailPage"));
    // A QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar(
        QStringLiteral("Job #%1 - %2").arg(jobText(job, "id"), jobText(job, "type")), this);
    bar->setProperty("clientAppBar", "true");
    auto* back = bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back"));
    back->setShortcut(QKeySequence(Qt::Key_Escape));
    // The stack is looked up at the click because the page is constructed before it is pushed.
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* stack = pageStackOf(this)) stack->pop();
    });
    if (jobText(job, "status") == QLatin1String("failed")) {
        auto* retry = bar->addAction(QStringLiteral("refresh"), QStringLiteral("Retry"));
        retry->setProperty("tone", "warning");
        // The callback runs before the pop, while this page is still on the stack.
        connect(retry, &QToolButton::clicked, this, [this, onRetry] {
            if (onRetry) onRetry();
            if (auto* stack = pageStackOf(this)) stack->pop();
        });
    }
    column->addWidget(bar);
    column->addWidget(new JobDetail(job, onRetry, this), 1);
}

}  // namespace zephra::ui
