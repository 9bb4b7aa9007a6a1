#include "ui/views/drafts_view.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/views/draft_detail.h"
#include "ui/views/draft_list.h"
#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

QToolButton* refreshButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("refresh"));
    button->setToolTip(QStringLiteral("Refresh"));
    button->setAccessibleName(QStringLiteral("Refresh"));
    button->setProperty("appBarAction", "true");
    button->setProperty("glyphSize", "24");
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

DraftsView::DraftsView(ClientContext& context, QWidget* parent) : ClientView(context, parent) {
    setObjectName(QStringLiteral("draftsView"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    listColumn_ = pageWidget();
    auto* column = new QVBoxLayout(listColumn_);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("description"), 24, QStringLiteral("accent")));
    auto* heading = textLabel(QStringLiteral("Drafts"), QStringLiteral("title"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1);
    auto* refresh = refreshButton(listColumn_);
    connect(refresh, &QToolButton::clicked, this, &DraftsView::refresh);
    header->addWidget(refresh);
    column->addLayout(header);
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("Search drafts..."));
    search_->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout();
    searchRow->addWidget(iconLabel(QStringLiteral("search"), 20, QStringLiteral("muted")));
    searchRow->addWidget(search_, 1);
    column->addLayout(searchRow);
    const QStringList statuses{"All", "Draft", "Review", "Approved", "Rejected"};
    chips_ = new ChipRow(statuses, statuses);
    chips_->setSelected(statusFilter_);
    column->addWidget(chips_);
    column->addWidget(divider());

    area_ = new QStackedLayout();
    spinner_ = new QWidget();
    auto* spinnerBox = new QVBoxLayout(spinner_);
    spinnerBox->addWidget(new Spinner(32), 0, Qt::AlignCenter);
    empty_ = emptyState(QStringLiteral("search_off"), QStringLiteral("No matching drafts"));
    list_ = new SwipeListView();
    list_->setObjectName(QStringLiteral("draftList"));
    model_ = new DraftListModel(this);
    delegate_ = new DraftDelegate(context_.theme, this);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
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
    auto* hint = textLabel(QStringLiteral("Select a draft to view"), {}, QStringLiteral("muted"));
    hint->setAlignment(Qt::AlignCenter);
    placeBox->addWidget(hint);
    placeBox->addStretch(1);
    detailStack_->addWidget(placeholder_);
    row->addWidget(detailHost_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchQuery_ = text;
        _reload();
    });
    connect(chips_, &ChipRow::chosen, this, [this](const QString& value) {
        statusFilter_ = value;
        _reload();
    });
    connect(list_, &SwipeListView::rowActivated, this,
            [this](const QModelIndex& index) { tapRow(index.row()); });
    connect(list_, &SwipeListView::swiped, this,
            [this](const QModelIndex& index) { openRowActions(index.row()); });

    holder_ = context_.state.drafts();
    connect(holder_.get(), &services::FetchHolder::changed, this, [this] {
        refreshing_ = false;
        _reload();
    });
    _applyLayout();
    _reload();
}

bool DraftsView::loading() const {
    return holder_->loading() || refreshing_;
}

int DraftsView::listWidth() const {
    return listColumn_->width();
}

void DraftsView::refresh() {
    refreshing_ = true;
    _reload();
    holder_->invalidate();
}

void DraftsView::focusPrimary() {
    search_->setFocus();
    search_->selectAll();
}

void DraftsView::_reload() {
    if (loading()) {
        area_->setCurrentWidget(spinner_);
        emit listUpdated();
        return;
    }
    // The focused row survives a reload when it is still listed.
    const QString current = list_->currentIndex()
                                .data(DraftListModel::DraftRole)
                                .toJsonObject()
                                .value("filename")
                                .toString();
    model_->setDrafts(holder_->list(), statusFilter_, searchQuery_);
    model_->setSelectedFilename(selected_ ? selected_->value("filename").toString() : QString());
    area_->setCurrentWidget(model_->rowCount() == 0 ? empty_ : static_cast<QWidget*>(list_));
    if (!current.isEmpty()) {
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (model_->draftAt(r).value("filename").toString() == current) {
                list_->setCurrentIndex(model_->index(r));
                break;
            }
        }
    }
    emit listUpdated();
}

void DraftsView::tapRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // A copy taken now: a later refresh does not change what the detail shows.
    selected_ = model_->draftAt(row);
    model_->setSelectedFilename(selected_->value("filename").toString());
    list_->setCurrentIndex(model_->index(row));
    if (narrow_) {
        if (auto* stack = pageStackOf(this)) stack->push(new DraftDetailPage(*selected_));
        return;
    }
    _showDetail();
}

void DraftsView::openRowActions(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const QJsonObject draft = model_->draftAt(row);
    auto* sheet = new ActionSheet(this, draftTitle(draft));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addEntry(QStringLiteral("visibility"), QStringLiteral("View Draft"),
                    QStringLiteral("accent"), [this, draft] {
                        if (auto* stack = pageStackOf(this))
                            stack->push(new DraftDetailPage(draft));
                    });
    sheet->addEntry(QStringLiteral("share"), QStringLiteral("Share"), QStringLiteral("muted"),
                    [this, draft] { shareDraft(this, draft); });
    sheet->open();
}

void DraftsView::_showDetail() {
    while (detailStack_->count() > 1) {
        QWidget* old = detailStack_->widget(1);
        detailStack_->removeWidget(old);
        old->deleteLater();
    }
    if (!selected_) {
        detailStack_->setCurrentWidget(placeholder_);
        return;
    }
    auto* detail = new DraftDetail(*selected_);
    detailStack_->addWidget(detail);
    detailStack_->setCurrentWidget(detail);
}

void DraftsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void DraftsView::_applyLayout() {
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
        listColumn_->setFixedWidth(listColumnWidth(width(), 0.35, 280, 420));
    }
    if (changed && !narrow_) _showDetail();
}

}  // namespace zephra::ui
