// A list view whose rows can be swiped from the leading towards the trailing edge to ask for the
// row's actions (the row never moves away), and a base for the list delegates that draws the
// swipe's backdrop. Enter or a click activates a row; the Menu key (or Shift+F10) asks for its
// actions, the keyboard's swipe.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

#include "ui/theme/theme_state.h"

namespace zephra::ui {

class SwipeListView : public QListView {
    Q_OBJECT
  public:
    explicit SwipeListView(QWidget* parent = nullptr);

    // Swipes are off unless enabled; `canSwipe` narrows them to some rows.
    void setSwipeEnabled(bool on) { swipeEnabled_ = on; }
    bool swipeEnabled() const { return swipeEnabled_; }
    void setSwipeFilter(std::function<bool(const QModelIndex&)> canSwipe) {
        canSwipe_ = std::move(canSwipe);
    }
    bool canSwipe(const QModelIndex& index) const;
    // The row being swiped and how far (pixels); offset 0 when none.
    int swipeRow() const { return swipeRow_; }
    int swipeOffset() const { return swipeOffset_; }
    // Runs a whole swipe of `index` (as a finished drag would).
    void swipe(const QModelIndex& index);

  signals:
    void rowActivated(const QModelIndex& index);
    void swiped(const QModelIndex& index);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool swipeEnabled_ = false;
    std::function<bool(const QModelIndex&)> canSwipe_;
    QPoint pressPos_;
    int swipeRow_ = -1;
    int swipeOffset_ = 0;
    bool dragging_ = false;
};

// Caches the theme's colours and draws the swipe backdrop ("icon" and "label" in `tone`).
class ThemedDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    ThemedDelegate(ThemeNotifier& theme, QObject* parent = nullptr);

  protected:
    const OrreryColors& colors() const { return colors_; }
    // Draws the backdrop when `index` is being swiped and returns how far to move the row.
    int paintSwipe(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                   const QString& icon, const QString& label, const QString& tone) const;

  private:
    OrreryColors colors_;
};

}  // namespace zephra::ui
