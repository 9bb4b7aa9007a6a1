/*
 * Turns a left-button release inside the frame, or Return, Enter or Space while it has focus, into
 * one clicked() signal.
 */
#include "ui/widgets/clickable_card.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace zephra::ui {

ClickableCard::ClickableCard(QWidget* parent) : QFrame(parent) {
    setProperty("card", "clickable");
    setCursor(Qt::PointingHandCursor);
    // Allows focus by Tab and by click; without focus the key handler would not be reached.
    setFocusPolicy(Qt::StrongFocus);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release reaches the card even after the pointer has left it, so the rect test lets a
    // user cancel by dragging off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace zephra::ui
