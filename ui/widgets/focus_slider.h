// A slider that takes the mouse wheel only once it has the focus (by a click or Tab), so scrolling
// a page past it moves the page instead of the slider's value.
#pragma once

#include <QSlider>

namespace zephra::ui {

class FocusSlider : public QSlider {
    Q_OBJECT
  public:
    explicit FocusSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace zephra::ui
