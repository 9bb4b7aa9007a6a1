#include "ui/widgets/focus_slider.h"

#include <QWheelEvent>

namespace zephra::ui {

FocusSlider::FocusSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    // Click and Tab give the focus; the wheel does not.
    setFocusPolicy(Qt::StrongFocus);
}

void FocusSlider::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();  // on to the scrolling page around it
        return;
    }
    QSlider::wheelEvent(event);
}

}  // namespace zephra::ui
