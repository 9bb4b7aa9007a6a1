// DevLogPage: the developer log screen. Lists the log's entries (newest at the bottom), clears
// the log and exports it into a chosen folder together with a screenshot of another screen.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStackedLayout>
#include <functional>

#include "ui/dev_log/dev_log.h"

namespace zephra::ui {

class DevLogPage : public QWidget {
    Q_OBJECT
  public:
    // Asks for a folder; an empty answer means the user cancelled.
    using DirectoryChooser = std::function<QString(QWidget* parent)>;

    DevLogPage(QString appName, QPointer<QWidget> screenshotTarget, QWidget* parent = nullptr);

    void setDirectoryChooser(DirectoryChooser chooser) { chooser_ = std::move(chooser); }
    // The "Export log" action: ask for a folder, export, report in a snack bar.
    void exportLog();
    // The app bar's back action and Escape: back to the screen below in the page stack.
    void goBack();
    QListWidget* list() const { return list_; }
    // The row text of one entry: "{hh}:{mm}:{ss}  ●  {message}".
    static QString rowText(const LogEntry& entry);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void _rebuild();

    QString appName_;
    QPointer<QWidget> screenshotTarget_;
    DirectoryChooser chooser_;
    QStackedLayout* body_;
    QLabel* empty_;
    QListWidget* list_;
};

}  // namespace zephra::ui
