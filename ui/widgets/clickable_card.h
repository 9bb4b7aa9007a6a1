// A card that reacts to a click anywhere on it (the mode selector's choices).
#pragma once

#include <QFrame>

namespace zephra::ui {

class ClickableCard : public QFrame {
    Q_OBJECT
  public:
    explicit ClickableCard(QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace zephra::ui
