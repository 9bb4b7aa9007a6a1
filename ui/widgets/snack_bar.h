// A short message at the bottom of a page that disappears by itself.
#pragma once

#include <QLabel>
#include <QString>

namespace zephra::ui {

// Shows `text` over the bottom of `page` for `milliseconds`; returns the label (owned by page).
QLabel* showSnackBar(QWidget* page, const QString& text, int milliseconds = 4000);

}  // namespace zephra::ui
