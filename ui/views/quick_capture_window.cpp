/*
 * Builds a small capture form and sends its contents as one or two requests that run side by side.
 * save() sets the busy flag and the number of awaited replies; a reply that failed is written to
 * the local store by _queue(), and _finish() counts every reply and acts on the last. The error
 * label doubles as state: if it is showing when the last reply arrives, the form stays open with
 * its text. reset() brings the form back to its starting state for another use.
 */
#include "ui/views/quick_capture_window.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

#include "services/action_replay.h"
#include "services/api_client.h"
#include "services/draft_capture.h"
#include "services/local_store.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

QuickCaptureWindow::QuickCaptureWindow(ClientContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(context) {
    setObjectName(QStringLiteral("quickCapture"));
    setWindowTitle(QStringLiteral("Quick capture — Zephrahold"));
    setAttribute(Qt::WA_StyledBackground, true);
    resize(460, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    auto* head = new QHBoxLayout();
    head->addWidget(iconLabel(QStringLiteral("bolt"), 24, QStringLiteral("accent")));
    head->addWidget(textLabel(QStringLiteral("Quick capture"), QStringLiteral("title")), 1);
    column->addLayout(head);
    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("titleField"));
    title_->setPlaceholderText(QStringLiteral("What is this idea about?"));
    column->addWidget(title_);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("textField"));
    text_->setPlaceholderText(QStringLiteral("Notes (optional)"));
    text_->setTabChangesFocus(true);
    column->addWidget(text_, 1);
    tags_ = new QLineEdit(this);
    tags_->setObjectName(QStringLiteral("tagsField"));
    tags_->setPlaceholderText(QStringLiteral("Comma-separated tags (optional)"));
    column->addWidget(tags_);
    link_ = new QLineEdit(this);
    link_->setObjectName(QStringLiteral("linkField"));
    link_->setPlaceholderText(QStringLiteral("A link to download and process (optional)"));
    column->addWidget(link_);
    error_ = textLabel({}, {}, QStringLiteral("error"));
    error_->setObjectName(QStringLiteral("captureError"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new IconButton({}, QStringLiteral("Cancel"), QStringLiteral("text"), this);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(cancel);
    save_ = new IconButton(QStringLiteral("add"), QStringLiteral("Save"), QStringLiteral("filled"),
                           this);
    connect(save_, &QPushButton::clicked, this, &QuickCaptureWindow::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    // Enter leads from the title to the notes, and in the link field it saves. Ctrl+Return also
    // saves from the notes, where plain Enter starts a new line.
    connect(title_, &QLineEdit::returnPressed, this, [this] { text_->setFocus(); });
    connect(link_, &QLineEdit::returnPressed, this, &QuickCaptureWindow::save);
    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(saveKey, &QShortcut::activated, this, &QuickCaptureWindow::save);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    reset();
}

void QuickCaptureWindow::reset() {
    title_->clear();
    text_->clear();
    tags_->clear();
    link_->clear();
    error_->hide();
    busy_ = false;
    save_->setEnabled(true);
    title_->setFocus();
}

// Keeps a failed request in the local store. The catch matters because this runs inside the reply
// callbacks: an exception leaving here would skip _finish(), waiting_ would never reach zero and
// the window would stay busy.
void QuickCaptureWindow::_queue(const QString& type, const QJsonObject& payload) {
    try {
        context_.state.localStore()->enqueue(services::PendingAction::create(type, payload));
        context_.state.pendingCount()->refresh();
        queued_ = true;
    } catch (const std::exception& e) {
        // Neither sent nor kept: the window stays open with what was typed.
        error_->setText(
            QStringLiteral("Could not save locally: %1").arg(QString::fromUtf8(e.what())));
        error_->show();
    }
}

void QuickCaptureWindow::save() {
    // Needed beside the disabled button, since the shortcut and Enter in the link field call
    // save() directly.
    if (busy_) return;
    const QString title = title_->text().trimmed();
    if (title.isEmpty()) {
        error_->setText(QStringLiteral("Title is required"));
        error_->show();
        title_->setFocus();
        return;
    }
    const QString text = text_->toPlainText().trimmed();
    const QString tags = tags_->text().trimmed();
    const QString link = link_->text().trimmed();
    busy_ = true;
    queued_ = false;
    save_->setEnabled(false);
    error_->hide();
    // Set before either request starts, so that one reply cannot pass for the last while the other
    // is still to come. With a link the count goes 2, 1, 0, and only the second reply can close
    // the window.
    waiting_ = link.isEmpty() ? 1 : 2;
    auto* api = context_.state.apiClient();
    services::captureDraft(
        *api, title, tags, text, QString(), this,
        [this, title, tags, text](const services::CaptureOutcome& outcome) {
            if (!outcome.ok()) {
                QJsonObject payload{{"title", title}, {"tags", tags}, {"content", text}};
                // A failed outcome may still carry a file name, which is then kept with the queued
                // draft.
                if (!outcome.filename.isEmpty()) payload.insert("filename", outcome.filename);
                _queue(QStringLiteral("createDraft"), payload);
            }
            _finish(!outcome.ok());
        });
    if (!link.isEmpty()) {
        api->ingest(title, link, this,
                    [this, title, link](const services::ApiResult<QJsonObject>& r) {
                        // The link is queued apart from the draft, so one can be sent while the
                        // other waits.
                        if (!r.ok())
                            _queue(QStringLiteral("ingest"), {{"url", link}, {"idea", title}});
                        _finish(!r.ok());
                    });
    }
}

void QuickCaptureWindow::_finish(bool queued) {
    // One queued request is enough for the whole capture to be reported as queued, whichever reply
    // comes last.
    queued_ = queued_ || queued;
    if (--waiting_ > 0) return;
    // Cleared before the error check below, so that Save can be tried again after a storage
    // failure. That check uses isHidden(), which tells of the label's own hide(); isVisible()
    // would also be false whenever the window itself is not shown.
    busy_ = false;
    save_->setEnabled(true);
    if (!error_->isHidden()) return;  // the local store failed: keep what was typed
    context_.state.invalidate(services::FetchHolder::Kind::drafts);
    context_.state.invalidate(services::FetchHolder::Kind::jobs);
    emit finished(queued_ ? QStringLiteral("queued") : QStringLiteral("sent"));
    close();
}

}  // namespace zephra::ui
