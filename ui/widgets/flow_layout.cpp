/*
 * Places items in wrapping rows and answers height queries with the same pass. One private
 * function either applies the positions or only measures, which keeps heightForWidth() and
 * setGeometry() in agreement. The layout owns its item objects, while the widgets inside them
 * belong to the parent widget.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace zephra::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the items until takeAt() returns null. This must happen here, since the base destructor
// can no longer reach this class's overrides.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _place(rect, true);
}

// The largest width and height of any single item, plus margins: items of 80x30 and 120x20 need
// 120x30.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::_place(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
        // isVisible() would be false for every item before the parent is shown and the measured
        // height would collapse; isVisibleTo() skips only items that are themselves hidden.
        if (item->widget() && !item->widget()->isVisibleTo(parentWidget())) continue;
        const QSize hint = item->sizeHint();
        // The first item of a row never wraps, however wide. QRect::right() is one less than the
        // true edge, hence the + 1: in a width of 200 with gap 8, two items of 96 end exactly at
        // 200 and share a row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + gap_;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The last row is still open, so its height is added here. Subtracting rect.y() makes the
    // result independent of where the layout sits.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace zephra::ui
