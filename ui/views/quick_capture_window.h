// QuickCaptureWindow: a small window for catching an idea from anywhere on the desktop (the tray,
// `zephrahold --capture`): title, text, tags and an optional link. "Save" creates the draft (its
// text in the notes, as the capture screen does) and hands the link to the server under the same
// title; when the server cannot be reached both wait in the offline queue. Then it closes.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "ui/views/client_view.h"

namespace zephra::ui {

class IconButton;

class QuickCaptureWindow : public QWidget {
    Q_OBJECT
  public:
    explicit QuickCaptureWindow(ClientContext& context, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return title_; }
    QPlainTextEdit* textField() const { return text_; }
    QLineEdit* tagsField() const { return tags_; }
    QLineEdit* linkField() const { return link_; }
    QString errorMessage() const { return error_->text(); }
    bool busy() const { return busy_; }
    // Empties the fields and puts the cursor in the title (the window is shown again).
    void reset();
    void save();

  signals:
    // The capture was sent ("sent") or queued ("queued"); the window closes after it.
    void finished(const QString& how);

  private:
    void _finish(bool queued);
    void _queue(const QString& type, const QJsonObject& payload);

    ClientContext& context_;
    QLineEdit* title_;
    QPlainTextEdit* text_;
    QLineEdit* tags_;
    QLineEdit* link_;
    QLabel* error_;
    IconButton* save_;
    bool busy_ = false;
    bool queued_ = false;
    int waiting_ = 0;  // requests still out
};

}  // namespace zephra::ui
