// A circular progress indicator drawn in the palette's highlight (the theme's accent).
#pragma once

#include <QTimer>
#include <QWidget>

namespace zephra::ui {

class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(int size = 36, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace zephra::ui
