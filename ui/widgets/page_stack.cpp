/*
 * Uses the stacked widget's index order as navigation history, with the newest page last. Removed
 * pages are destroyed through deleteLater(), so a page can ask for its own removal from one of its
 * handlers.
 */
#include "ui/widgets/page_stack.h"

namespace zephra::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("pageStack"));
}

void PageStack::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
}

void PageStack::pop() {
    // The bottom page is never popped.
    if (count() <= 1) return;
    QWidget* page = widget(count() - 1);
    removeWidget(page);
    // The count has already dropped: with three pages, index 2 is removed and index 1 is shown.
    setCurrentIndex(count() - 1);
    page->deleteLater();
}

void PageStack::replaceAll(QWidget* page) {
    // Added before the old pages go, so the stack is never empty; the loop then removes from the
    // front until only this page remains.
    addWidget(page);
    setCurrentWidget(page);
    while (count() > 1) {
        QWidget* old = widget(0);
        removeWidget(old);
        old->deleteLater();
    }
}

// The search starts at the widget itself and returns the nearest stack, or null if there is none.
PageStack* pageStackOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w)) return stack;
    }
    return nullptr;
}

PageStack* rootPageStackOf(QWidget* widget) {
    PageStack* found = nullptr;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // Keeps overwriting the result on the way up, so the outermost of nested stacks wins.
        if (auto* stack = qobject_cast<PageStack*>(w)) found = stack;
    }
    return found;
}

}  // namespace zephra::ui
