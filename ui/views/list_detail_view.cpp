/*
 * Lays out a list column beside a detail pane and switches between that and the list alone as the
 * view's width changes. A subclass builds its column from top to bottom with the add functions,
 * then calls watch() and finally reload(). From then on chips, refresh and holder changes all lead
 * to the subclass's reload(), which reports its row count through showListState(). The refreshing_
 * flag bridges the time between a refresh and the complete new list, and narrow_ records which
 * layout is in force.
 */
#include "ui/views/list_detail_view.h"

#include <QResizeEvent>
#include <QToolButton>

#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

ListDetailView::ListDetailView(ClientContext& context, ColumnShape shape,
                               const QString& placeholder, QWidget* parent)
    : ClientView(context, parent), shape_(shape) {
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    listColumn_ = pageWidget();
    column_ = new QVBoxLayout(listColumn_);
    column_->setContentsMargins(12, 12, 12, 0);
    column_->setSpacing(8);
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
    auto* hint = textLabel(placeholder, {}, QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignCenter);
    placeBox->addWidget(hint);
    placeBox->addStretch(1);
    // The placeholder stays at index 0 for good; showDetail() relies on that when it clears
    // everything from index 1 on.
    detailStack_->addWidget(placeholder_);
    row->addWidget(detailHost_, 1);
}

QHBoxLayout* ListDetailView::addHeading(const QString& icon, const QString& title) {
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(icon, 24, QStringLiteral("accent")));
    auto* heading = textLabel(title, QStringLiteral("title"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // The stretch on the title pushes whatever follows it to the right edge.
    header->addWidget(heading, 1);
    auto* refreshButton = new QToolButton();
    refreshButton->setText(QStringLiteral("refresh"));
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    refreshButton->setAccessibleName(QStringLiteral("Refresh"));
    refreshButton->setProperty("appBarAction", "true");
    refreshButton->setProperty("glyphSize", "24");
    refreshButton->setCursor(Qt::PointingHandCursor);
    connect(refreshButton, &QToolButton::clicked, this, &ListDetailView::refresh);
    header->addWidget(refreshButton);
    column_->addLayout(header);
    return header;
}

ChipRow* ListDetailView::addStatusChips(const QStringList& values, const QStringList& labels) {
    auto* chips = new ChipRow(values, labels);
    // Selected before the signal is connected, so this cannot call reload() while the list and
    // holder are still unset.
    chips->setSelected(statusFilter_);
    column_->addWidget(chips);
    // Choosing a chip only filters again what the holder has; no fetch is requested.
    connect(chips, &ChipRow::chosen, this, [this](const QString& value) {
        statusFilter_ = value;
        reload();
    });
    return chips;
}

// Must run before showListState(), which uses the stacked area made here. The spinner is added
// first and a stacked layout shows its first widget, so it is visible until a state is reported.
SwipeListView* ListDetailView::addListArea(const QString& objectName, QAbstractItemModel* model,
                                           QAbstractItemDelegate* delegate, QWidget* empty) {
    auto* list = new SwipeListView();
    list->setObjectName(objectName);
    list->setModel(model);
    list->setItemDelegate(delegate);
    connect(list, &SwipeListView::rowActivated, this,
            [this](const QModelIndex& index) { tapRow(index.row()); });
    connect(list, &SwipeListView::swiped, this,
            [this](const QModelIndex& index) { openRowActions(index.row()); });
    column_->addWidget(divider());
    area_ = new QStackedLayout();
    spinner_ = new QWidget();
    auto* spinnerBox = new QVBoxLayout(spinner_);
    spinnerBox->addWidget(new Spinner(32), 0, Qt::AlignCenter);
    empty_ = empty;
    list_ = list;
    area_->addWidget(spinner_);
    area_->addWidget(empty_);
    area_->addWidget(list_);
    column_->addLayout(area_, 1);
    return list;
}

// The shared pointer keeps the holder alive as long as the view.
void ListDetailView::watch(std::shared_ptr<services::FetchHolder> holder) {
    holder_ = std::move(holder);
    connect(holder_.get(), &services::FetchHolder::changed, this, [this] {
        // A refresh waits for the whole new list, not for its first drafts.
        if (holder_->complete()) refreshing_ = false;
        reload();
    });
    _applyLayout();
}

bool ListDetailView::loading() const {
    return holder_->loading() || refreshing_;
}

int ListDetailView::listWidth() const {
    return listColumn_->width();
}

// The order matters: the flag makes reload() show the spinner, and it is set before invalidate()
// so that a change published at once can still clear it. Set afterwards, it would leave the
// spinner up until another change.
void ListDetailView::refresh() {
    refreshing_ = true;
    reload();
    holder_->invalidate();
}

void ListDetailView::showListState(int rows) {
    // No rows in a partly loaded list may only mean that no match has arrived yet, so the spinner
    // stays. Three rows of a partial first load are shown at once, but during a refresh they wait
    // for the whole list.
    if (loading() || (rows == 0 && !holder_->complete())) {
        area_->setCurrentWidget(spinner_);
    } else {
        area_->setCurrentWidget(rows == 0 ? empty_ : static_cast<QWidget*>(list_));
    }
    emit listUpdated();
}

// Removed widgets are deleted later, from the event loop, in case one of them is still handling
// the event that led here.
void ListDetailView::showDetail(QWidget* detail) {
    while (detailStack_->count() > 1) {
        QWidget* old = detailStack_->widget(1);
        detailStack_->removeWidget(old);
        old->deleteLater();
    }
    if (!detail) {
        detailStack_->setCurrentWidget(placeholder_);
        return;
    }
    detailStack_->addWidget(detail);
    detailStack_->setCurrentWidget(detail);
}

void ListDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

// The view's own width counts here: 699 is narrow, 700 is side by side. Called on every resize and
// once from watch(), so the swipe setting also reaches a list added after the last resize.
void ListDetailView::_applyLayout() {
    const bool narrow = width() < sideBySideWidth;
    const bool changed = narrow != narrow_;
    narrow_ = narrow;
    divider_->setVisible(!narrow_);
    detailHost_->setVisible(!narrow_);
    // A resize can arrive before addListArea() has made the list.
    if (list_) list_->setSwipeEnabled(narrow_);
    if (narrow_) {
        // setFixedWidth() below sets both the minimum and the maximum, so both must be released
        // for the list to fill a narrow view.
        listColumn_->setMinimumWidth(0);
        listColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        listColumn_->setFixedWidth(
            listColumnWidth(width(), shape_.fraction, shape_.minWidth, shape_.maxWidth));
    }
    // Taps in the narrow layout open pages and leave the pane stale, so it is rebuilt on the way
    // back to wide. Resizing within one layout keeps the present detail widget.
    if (changed && !narrow_) showDetail(makeDetail());
}

}  // namespace zephra::ui
