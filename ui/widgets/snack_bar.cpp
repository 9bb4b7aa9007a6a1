/*
 * Shows a temporary label over a page, first scheduling earlier ones for deletion so that messages
 * do not pile up.
 */
#include "ui/widgets/snack_bar.h"

#include <QTimer>

namespace zephra::ui {

QLabel* showSnackBar(QWidget* page, const QString& text, int milliseconds) {
    for (auto* old : page->findChildren<QLabel*>(QStringLiteral("snackBar"))) old->deleteLater();
    auto* bar = new QLabel(text, page);
    bar->setObjectName(QStringLiteral("snackBar"));
    bar->setProperty("snackBar", "true");
    bar->setWordWrap(true);
    bar->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the width within 120 to 560: a 400 pixel page gives 368, a 1000 pixel page 560.
    const int width = std::min(page->width() - 32, 560);
    bar->setFixedWidth(std::max(width, 120));
    bar->adjustSize();
    bar->move((page->width() - bar->width()) / 2, page->height() - bar->height() - 16);
    bar->show();
    bar->raise();
    // As the timer's context, the bar cancels this call if deleted sooner.
    QTimer::singleShot(milliseconds, bar, &QObject::deleteLater);
    return bar;
}

}  // namespace zephra::ui
