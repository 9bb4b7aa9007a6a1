/*
 * Turns a rightward mouse drag into a swipe of the pressed row and gives delegates the means to
 * paint it. Press records the start point, move claims the drag and updates row and offset, and
 * release compares the offset with a threshold before emitting. Move and release request a repaint
 * because the delegate reads row and offset back from the view while painting. The keyboard path
 * skips the drag and ends in the same signal.
 */
#include "ui/views/swipe_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/views/list_paint.h"

namespace zephra::ui {

SwipeListView::SwipeListView(QWidget* parent) : QListView(parent) {
    // The view may measure one row and reuse its size for the rest, so delegates must give rows
    // equal heights.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
}

// The filter is never asked about an invalid index; with no filter set, every valid row qualifies
// once swiping is enabled.
bool SwipeListView::canSwipe(const QModelIndex& index) const {
    return swipeEnabled_ && index.isValid() && (!canSwipe_ || canSwipe_(index));
}

void SwipeListView::swipe(const QModelIndex& index) {
    if (canSwipe(index)) emit swiped(index);
}

void SwipeListView::mousePressEvent(QMouseEvent* event) {
    // Kept in viewport coordinates so that move and release can find the pressed row again through
    // indexAt().
    pressPos_ = event->position().toPoint();
    dragging_ = false;
    swipeRow_ = -1;
    swipeOffset_ = 0;
    QListView::mousePressEvent(event);
}

void SwipeListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint now = event->position().toPoint();
    const QModelIndex index = indexAt(pressPos_);
    const int dx = now.x() - pressPos_.x();
    // A drag starts only beyond 12 pixels to the right and when more horizontal than vertical: 20
    // across and 8 down starts it, 20 across and 25 down does not. Once it has started, neither
    // test applies again.
    if ((event->buttons() & Qt::LeftButton) && canSwipe(index) &&
        (dragging_ || (dx > 12 && std::abs(now.y() - pressPos_.y()) < dx))) {
        dragging_ = true;
        swipeRow_ = index.row();
        // Moving back left of the press point holds the offset at 0 without ending the drag.
        swipeOffset_ = std::clamp(dx, 0, viewport()->width());
        viewport()->update();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void SwipeListView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex pressed = indexAt(pressPos_);
    if (dragging_) {
        // Must be read before the offset is reset below. In a viewport 400 pixels wide, 150
        // completes the swipe and 130 does not.
        const bool complete = swipeOffset_ > viewport()->width() * 0.35;
        // The row springs back whatever happens.
        dragging_ = false;
        swipeRow_ = -1;
        swipeOffset_ = 0;
        viewport()->update();
        // Emitted last, so a slot that queries the view finds no swipe in progress.
        if (complete) emit swiped(pressed);
        return;
    }
    QListView::mouseReleaseEvent(event);
    const QModelIndex released = indexAt(event->position().toPoint());
    // A press on one row released over another, or over empty space, activates nothing.
    if (event->button() == Qt::LeftButton && released.isValid() && released == pressed) {
        emit rowActivated(released);
    }
}

void SwipeListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        index.isValid()) {
        emit rowActivated(index);
        return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
        // Goes through the same filter as a drag; the key is consumed even when the row refuses.
        swipe(index);
        return;
    }
    QListView::keyPressEvent(event);
}

ThemedDelegate::ThemedDelegate(ThemeNotifier& theme, QObject* parent)
    : QStyledItemDelegate(parent), colors_(theme.value().family().colors(theme.value().variant)) {
    // The colours are a copy, so they are refreshed on every theme change. Using this as context
    // ends the connection with the delegate, and the captured theme is the sender itself, so it
    // exists whenever the lambda runs.
    connect(&theme, &ThemeNotifier::changed, this,
            [this, &theme] { colors_ = theme.value().family().colors(theme.value().variant); });
}

int ThemedDelegate::paintSwipe(QPainter& p, const QStyleOptionViewItem& option,
                               const QModelIndex& index, const QString& icon, const QString& label,
                               const QString& tone) const {
    const auto* view = qobject_cast<const SwipeListView*>(option.widget);
    // Returns 0 without painting for another kind of view, another row or no offset, so callers
    // can add the result to their row position unconditionally.
    if (!view || view->swipeRow() != index.row() || view->swipeOffset() <= 0) return 0;
    const QColor colour = toneColor(colors_, tone);
    // Font and pen change below; without save and restore they would leak into the caller's own
    // painting of the row.
    p.save();
    p.fillRect(option.rect, withAlpha(colour, 0.15));
    const QRect iconRect(option.rect.left() + 12, option.rect.top(), 24, option.rect.height());
    drawIcon(p, iconRect, icon, colour, 20);
    QFont font = option.font;
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(colour);
    // The icon box spans 12 to 36 from the left edge, so 44 leaves a gap of 8 before the label.
    p.drawText(option.rect.adjusted(44, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    p.restore();
    return view->swipeOffset();
}

}  // namespace zephra::ui
