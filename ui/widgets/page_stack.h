// One window's page stack: push a page on top, pop back, or replace every page with one.
// Popped and replaced pages are deleted.
#pragma once

#include <QStackedWidget>

namespace zephra::ui {

class PageStack : public QStackedWidget {
    Q_OBJECT
  public:
    explicit PageStack(QWidget* parent = nullptr);

    void push(QWidget* page);
    // Removes the top page unless it is the only one.
    void pop();
    void replaceAll(QWidget* page);
    QWidget* top() const { return currentWidget(); }
    int depth() const { return count(); }
};

// The nearest page stack that holds `widget`, or nullptr.
PageStack* pageStackOf(QWidget* widget);
// The window's own (outermost) page stack that holds `widget`, or nullptr.
PageStack* rootPageStackOf(QWidget* widget);

}  // namespace zephra::ui
