/*
 * Shows the developer log as a list, one row per entry, under a bar that can go back, clear or
 * export. The page keeps no log of its own: DevLog is the shared source, and its changed signal
 * drives _rebuild, which brings the rows in line with the entries and swaps between the list and
 * the empty notice. Export asks for a folder through a replaceable chooser and reports success or
 * failure in a snack bar.
 */
#include "ui/views/dev_log_page.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/widgets/app_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

DevLogPage::DevLogPage(QString appName, QPointer<QWidget> screenshotTarget, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), screenshotTarget_(screenshotTarget) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The default chooser returns an empty string when the dialog is cancelled, which exportLog
    // takes as a reason to stop.
    chooser_ = [](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Export log"));
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar(QStringLiteral("Dev Log"), this);
    connect(bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back")),
            &QToolButton::clicked, this, &DevLogPage::goBack);
    column->addWidget(bar);
    connect(bar->addAction(QStringLiteral("delete"), QStringLiteral("Clear log")),
            &QToolButton::clicked, this, [] { DevLog::instance().clear(); });
    connect(bar->addAction(QStringLiteral("download"), QStringLiteral("Export log")),
            &QToolButton::clicked, this, &DevLogPage::exportLog);

    auto* bodyHost = new QWidget(this);
    body_ = new QStackedLayout(bodyHost);
    empty_ = textLabel(QStringLiteral("No log entries yet."), {}, QStringLiteral("muted"));
    empty_->setAlignment(Qt::AlignCenter);
    list_ = new QListWidget();
    list_->setProperty("textStyle", "mono");
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A wrapped message can make a tall row, so scrolling moves by pixels and not by whole rows.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setWordWrap(true);
    list_->setUniformItemSizes(false);
    body_->addWidget(empty_);
    body_->addWidget(list_);
    column->addWidget(bodyHost, 1);

    // The log outlives the page; the connection ends with the page.
    connect(&DevLog::instance(), &DevLog::changed, this, &DevLogPage::_rebuild);
    // Entries may have been logged before the page existed, so it fills itself once. This comes
    // last because _rebuild uses body_, empty_ and list_.
    _rebuild();
}

// Only a plain Escape is taken here. With a modifier such as Shift it goes to the base class like
// other keys.
void DevLogPage::keyPressEvent(QKeyEvent* event) {
    // Escape anywhere on the page (the list passes it on) goes back as well.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DevLogPage::goBack() {
    if (auto* stack = pageStackOf(this)) stack->pop();
}

QString DevLogPage::rowText(const LogEntry& entry) {
    return clockTime(entry.timestamp) + QStringLiteral("  \u25CF  ") + entry.message;
}

void DevLogPage::_rebuild() {
    const auto entries = DevLog::instance().entries();
    if (entries.empty()) {
        list_->clear();
        body_->setCurrentWidget(empty_);
        return;
    }
    // Appending is the common case: keep the rows that are already there when they still match.
    const int kept = list_->count();
    // Rows are kept when the first and last of them carry the timestamps of the entries at the
    // same positions. With 3 rows and 5 entries, rows 0 and 2 are compared and entries 3 and 4 are
    // added. The checks on kept and the size come first, as they keep item(0) and entries[kept -
    // 1] in range.
    const bool appendOnly = kept > 0 && static_cast<std::size_t>(kept) <= entries.size() &&
                            list_->item(0)->data(Qt::UserRole + 1).toLongLong() ==
                                entries.front().timestamp.time_since_epoch().count() &&
                            list_->item(kept - 1)->data(Qt::UserRole + 1).toLongLong() ==
                                entries[kept - 1].timestamp.time_since_epoch().count();
    if (!appendOnly) list_->clear();
    const QPalette& palette = QApplication::palette();
    // After a clear the count is 0, so this one loop serves both a full rebuild and an append.
    for (std::size_t i = list_->count(); i < entries.size(); ++i) {
        const auto& entry = entries[i];
        auto* item = new QListWidgetItem(rowText(entry));
        item->setData(Qt::UserRole, static_cast<int>(entry.level));
        // The raw tick count is stored, not the shown clock time, because the next _rebuild
        // compares it for equality.
        item->setData(Qt::UserRole + 1,
                      static_cast<qlonglong>(entry.timestamp.time_since_epoch().count()));
        // The level's colour from the theme: error → the theme's error colour, info → muted.
        item->setForeground(entry.level == LogLevel::error
                                ? palette.color(QPalette::BrightText)
                                : palette.color(QPalette::PlaceholderText));
        list_->addItem(item);
    }
    body_->setCurrentWidget(list_);
    list_->scrollToBottom();
}

void DevLogPage::exportLog() {
    // An unset chooser counts as a cancelled one.
    const QString directory = chooser_ ? chooser_(this) : QString();
    if (directory.isEmpty()) return;
    // The page may be gone by the time the export returns, so the snack bar is shown only while
    // self still points to it.
    QPointer<DevLogPage> self(this);
    try {
        const QString path = DevLog::instance().exportLog(directory, appName_, screenshotTarget_);
        if (self) showSnackBar(this, QStringLiteral("Exported to: %1").arg(path));
    } catch (const std::exception& e) {
        if (self) showSnackBar(this, QStringLiteral("Export failed: %1").arg(e.what()));
    }
}

}  // namespace zephra::ui
