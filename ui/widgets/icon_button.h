// A push button with a Material icon before its caption; `kind` picks the theme's button style
// ("filled", "outlined", "text", "danger", "start").
#pragma once

#include <QLabel>
#include <QPushButton>

namespace zephra::ui {

class IconButton : public QPushButton {
    Q_OBJECT
  public:
    IconButton(const QString& icon, const QString& caption, const QString& kind,
               QWidget* parent = nullptr);

    QString caption() const { return caption_->text(); }
    void setCaption(const QString& caption);
    void setIcon(const QString& icon);
    void setKind(const QString& kind);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    QLabel* icon_;
    QLabel* caption_;
};

}  // namespace zephra::ui
