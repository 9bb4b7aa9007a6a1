// A bottom sheet of actions: a drag handle, a title, a divider and one entry per action. Choosing
// an entry closes the sheet first, then runs the entry's action.
#pragma once

#include <QDialog>
#include <QVBoxLayout>
#include <functional>

#include "ui/widgets/icon_button.h"

namespace zephra::ui {

class ActionSheet : public QDialog {
    Q_OBJECT
  public:
    // `title` empty: no title line (the handle and entries only).
    ActionSheet(QWidget* parent, const QString& title);

    // An entry with an icon in `tone` ("accent", "warning", "muted").
    IconButton* addEntry(const QString& icon, const QString& text, const QString& tone,
                         std::function<void()> action);

  private:
    QVBoxLayout* entries_;
};

}  // namespace zephra::ui
