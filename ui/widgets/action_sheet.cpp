/*
 * Builds a dialog with a fixed header above an initially empty column that receives one button per
 * action. The constructor creates that inner column, so entries added later land below the divider
 * in call order. Each button keeps its callback in its click connection.
 */
#include "ui/widgets/action_sheet.h"

#include <QLabel>
#include <QPointer>

#include "ui/widgets/client_widgets.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

ActionSheet::ActionSheet(QWidget* parent, const QString& title) : QDialog(parent) {
    setObjectName(QStringLiteral("actionSheet"));
    // The window still gets a name when no heading is shown.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Actions") : title);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    auto* handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setProperty("tint", QStringLiteral("muted"));
    handle->setFixedSize(40, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    if (!title.isEmpty()) {
        auto* heading = textLabel(title, QStringLiteral("title"));
        heading->setObjectName(QStringLiteral("sheetTitle"));
        heading->setWordWrap(true);
        // Room for two lines plus 8 pixels: a line spacing of 20 allows 48, and a longer title is
        // cut off there.
        heading->setMaximumHeight(heading->fontMetrics().lineSpacing() * 2 + 8);
        column->addWidget(heading);
    }
    column->addWidget(divider());
    entries_ = new QVBoxLayout();
    column->addLayout(entries_);
}

// The sheet owns the returned button. An empty action is allowed and makes an entry that only
// closes the sheet.
IconButton* ActionSheet::addEntry(const QString& icon, const QString& text, const QString& tone,
                                  std::function<void()> action) {
    auto* button = new IconButton(icon, text, QStringLiteral("text"), this);
    button->setProperty("entryTone", tone);
    entries_->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
        // A caller waiting in exec() resumes only after this handler returns, so the action has
        // run by then.
        close();
        if (action) action();
    });
    return button;
}

}  // namespace zephra::ui
