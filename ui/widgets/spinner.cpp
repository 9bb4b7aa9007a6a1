/*
 * Draws a 270-degree arc that a timer turns while the widget is shown; hiding it stops the timer
 * and the repaints.
 */
#include "ui/widgets/spinner.h"

#include <QPainter>

namespace zephra::ui {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // 30 ticks of 40 ms make one turn, about 1.2 seconds.
        angle_ = (angle_ + 12) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int stroke = std::max(3, width() / 12);
    QPen pen(palette().color(QPalette::Highlight), stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts sixteenths of a degree counter-clockwise, so the minus sign turns the arc
    // clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

}  // namespace zephra::ui
