// A page's top bar: an optional leading icon button, a centred title and icon actions at the
// right. Actions are tool buttons whose tooltip is their name.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace zephra::ui {

class AppBar : public QWidget {
    Q_OBJECT
  public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    QToolButton* setLeading(const QString& icon, const QString& tooltip);
    QToolButton* addAction(const QString& icon, const QString& tooltip);
    // Any widget (a text button, say) at the right end, after the icon actions added so far.
    void addActionWidget(QWidget* widget);
    QLabel* titleLabel() const { return title_; }

  private:
    QHBoxLayout* leading_;
    QHBoxLayout* actions_;
    QLabel* title_;
};

}  // namespace zephra::ui
