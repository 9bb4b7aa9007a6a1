/*
 * Builds the capture form and carries each submission from its fields to the server or to the
 * local queue. A submit slot trims and checks its input, marks the view busy, and starts a request
 * whose callback finishes the job later. A good answer shows a success message and clears the
 * fields it used, while a failed one goes through _queue, which stores the request as a pending
 * action. Both slots share busy_, so one request runs at a time, and both read the same title
 * field. Input refused by a check returns early without emitting submitted.
 */
#include "ui/views/capture_view.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QVBoxLayout>

#include "services/api_client.h"
#include "services/draft_capture.h"
#include "services/local_store.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

// Builds an icon-and-text card and hands its label back through `text`, so the caller can keep
// both the frame to show or hide and the label to fill. The frame has no parent until the caller
// adds it to a layout.
QWidget* messageCard(const QString& icon, const QString& tone, QLabel*& text) {
    auto* frame = tintedFrame(tone);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(iconLabel(icon, 20, tone), 0, Qt::AlignTop);
    text = textLabel({}, {}, tone);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    // An explicit hide keeps the card out of sight when its parent is shown; _setMessages reveals
    // it once there is text.
    frame->hide();
    return frame;
}

}  // namespace

CaptureView::CaptureView(ClientContext& context, QWidget* parent) : ClientView(context, parent) {
    setObjectName(QStringLiteral("captureView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = pageWidget();
    outer->addWidget(scrollColumn(content));
    auto* centre = new QHBoxLayout(content);
    auto* column = new QWidget(content);
    column->setMaximumWidth(600);
    // The 1:100:1 stretches give the column nearly all the width until it reaches its 600 pixel
    // maximum, then the surplus goes to the two sides equally. With 1000 pixels to share, 400 are
    // left over, 200 on each side.
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* form = new QVBoxLayout(column);
    form->setContentsMargins(8, 16, 8, 24);
    form->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("add_circle"), 24, QStringLiteral("accent")));
    auto* heading = textLabel(QStringLiteral("Quick Capture"), QStringLiteral("headline"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1);
    form->addLayout(header);
    auto* intro =
        textLabel(QStringLiteral("Capture a new idea or paste a URL for media processing."), {},
                  QStringLiteral("muted"));
    intro->setWordWrap(true);
    form->addWidget(intro);

    auto* bannerFrame = tintedFrame(QStringLiteral("warning"));
    bannerFrame->setObjectName(QStringLiteral("pendingBanner"));
    auto* bannerRow = new QHBoxLayout(bannerFrame);
    bannerRow->setContentsMargins(12, 8, 12, 8);
    bannerRow->addWidget(iconLabel(QStringLiteral("queue"), 20, QStringLiteral("warning")));
    bannerText_ = textLabel({}, {}, QStringLiteral("warning"));
    bannerRow->addWidget(bannerText_, 1);
    banner_ = bannerFrame;
    form->addWidget(banner_);

    form->addSpacing(8);
    form->addWidget(textLabel(QStringLiteral("Idea Title"), QStringLiteral("title")));
    title_ = new QLineEdit();
    title_->setObjectName(QStringLiteral("titleField"));
    title_->setPlaceholderText(QStringLiteral("What is this idea about?"));
    form->addWidget(title_);
    form->addWidget(textLabel(QStringLiteral("Content"), QStringLiteral("title")));
    content_ = new QPlainTextEdit();
    content_->setObjectName(QStringLiteral("contentField"));
    content_->setPlaceholderText(QStringLiteral("Notes, transcription, or details (optional)"));
    // Tab leaves the editor instead of typing a tab character, which the tab order set at the end
    // of the constructor relies on.
    content_->setTabChangesFocus(true);
    // Height follows the font: room for two to four lines plus 20 pixels. A line spacing of 18
    // gives a minimum of 56 and a maximum of 92.
    const int line = content_->fontMetrics().lineSpacing();
    content_->setMinimumHeight(line * 2 + 20);
    content_->setMaximumHeight(line * 4 + 20);
    form->addWidget(content_);
    form->addWidget(textLabel(QStringLiteral("Tags"), QStringLiteral("title")));
    tags_ = new QLineEdit();
    tags_->setObjectName(QStringLiteral("tagsField"));
    tags_->setPlaceholderText(QStringLiteral("Comma-separated tags (optional)"));
    form->addWidget(tags_);
    // Enter in the title moves on to the next field.
    connect(title_, &QLineEdit::returnPressed, content_, [this] { content_->setFocus(); });
    connect(tags_, &QLineEdit::returnPressed, this, &CaptureView::submitDraft);
    createButton_ = new IconButton(QStringLiteral("add"), QStringLiteral("Create Draft"),
                                   QStringLiteral("filled"));
    form->addWidget(createButton_);
    connect(createButton_, &QPushButton::clicked, this, &CaptureView::submitDraft);

    form->addSpacing(8);
    form->addWidget(divider());
    form->addSpacing(8);
    form->addWidget(textLabel(QStringLiteral("URL Capture"), QStringLiteral("title")));
    auto* urlIntro =
        textLabel(QStringLiteral("Paste a YouTube or media URL to download and process."), {},
                  QStringLiteral("muted"));
    urlIntro->setWordWrap(true);
    form->addWidget(urlIntro);
    url_ = new QLineEdit();
    url_->setObjectName(QStringLiteral("urlField"));
    url_->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=..."));
    auto* urlRow = new QHBoxLayout();
    urlRow->addWidget(iconLabel(QStringLiteral("link"), 24, QStringLiteral("muted")));
    urlRow->addWidget(url_, 1);
    form->addLayout(urlRow);
    connect(url_, &QLineEdit::returnPressed, this, &CaptureView::submitUrl);
    processButton_ = new IconButton(QStringLiteral("file_download"), QStringLiteral("Process URL"),
                                    QStringLiteral("filled"));
    form->addWidget(processButton_);
    connect(processButton_, &QPushButton::clicked, this, &CaptureView::submitUrl);

    progress_ = new Spinner(32);
    progress_->hide();
    form->addWidget(progress_, 0, Qt::AlignHCenter);
    successCard_ =
        messageCard(QStringLiteral("check_circle"), QStringLiteral("success"), successText_);
    successCard_->setObjectName(QStringLiteral("successCard"));
    errorCard_ = messageCard(QStringLiteral("error"), QStringLiteral("error"), errorText_);
    errorCard_->setObjectName(QStringLiteral("errorCard"));
    form->addWidget(successCard_);
    form->addWidget(errorCard_);
    form->addStretch(1);

    // Each call links one pair, so the pairs must stay in sequence to form a single chain. They
    // come after the form is filled because Qt needs both widgets of a pair in the same window.
    setTabOrder(title_, content_);
    setTabOrder(content_, tags_);
    setTabOrder(tags_, createButton_);
    setTabOrder(createButton_, url_);
    setTabOrder(url_, processButton_);

    connect(context_.state.pendingCount(), &services::PendingCountHolder::changed, this,
            &CaptureView::_refreshBanner);
    // The signal reports only later changes, so this first call sets the banner's text and hides
    // it when nothing is pending.
    _refreshBanner();
}

void CaptureView::focusPrimary() {
    title_->setFocus();
}

// A count of 1 reads "1 action waiting to sync" and 3 reads "3 actions waiting to sync"; at 0 the
// banner is hidden.
void CaptureView::_refreshBanner() {
    const int n = context_.state.pendingCount()->value();
    bannerText_->setText(QStringLiteral("%1 action%2 waiting to sync")
                             .arg(n)
                             .arg(n == 1 ? QString() : QStringLiteral("s")));
    banner_->setVisible(n > 0);
}

// The flag is needed besides the disabled buttons, because Enter in the tags or URL field calls
// the submit slots directly. Every path that sets it must end in a call with false, or the form
// stays locked.
void CaptureView::_setBusy(bool busy) {
    busy_ = busy;
    createButton_->setEnabled(!busy);
    processButton_->setEnabled(!busy);
    progress_->setVisible(busy);
}

// Replaces both messages together, and an empty string hides its card. A caller that wants to keep
// the earlier success passes success_ itself, which the self-assignment leaves intact.
void CaptureView::_setMessages(const QString& success, const QString& error) {
    success_ = success;
    error_ = error;
    successText_->setText(success);
    errorText_->setText(error);
    successCard_->setVisible(!success.isEmpty());
    errorCard_->setVisible(!error.isEmpty());
}

// Stores a request that did not succeed, under the type and payload given. It ends the busy state
// whether or not the store accepts the action, so callers do nothing after it.
void CaptureView::_queue(const QString& type, const QJsonObject& payload, const QString& message) {
    try {
        context_.state.localStore()->enqueue(services::PendingAction::create(type, payload));
    } catch (const std::exception& e) {
        // Neither sent nor kept: say so, and keep the fields so nothing typed is lost.
        _setBusy(false);
        _setMessages({},
                     QStringLiteral("Could not save locally: %1").arg(QString::fromUtf8(e.what())));
        emit submitted();
        return;
    }
    // Runs after the enqueue so that the new action can be counted; the banner follows through the
    // holder's changed signal.
    context_.state.pendingCount()->refresh();
    _setMessages(message, {});
    _setBusy(false);
    // The type decides which fields are emptied. A queued URL leaves the title in place, since
    // that belongs to the draft form too.
    if (type == QLatin1String("createDraft")) {
        title_->clear();
        tags_->clear();
        content_->clear();
    } else {
        url_->clear();
    }
    // Emitted last, so listeners find the messages, the busy flag and the fields already settled.
    emit submitted();
}

void CaptureView::submitDraft() {
    if (busy_) return;
    const QString title = title_->text().trimmed();
    if (title.isEmpty()) {
        // A title of only spaces trims to empty and ends here. Passing success_ leaves an earlier
        // success card visible beside the error.
        _setMessages(success_, QStringLiteral("Title is required"));
        return;
    }
    const QString tags = tags_->text().trimmed();
    const QString body = content_->toPlainText().trimmed();
    // Set before the request starts, so that even a callback running at once would find the flag
    // set and clear it afterwards.
    _setBusy(true);
    _setMessages({}, {});
    // The callback holds copies of the trimmed values, so a queued payload matches what was sent
    // even if the fields, which stay editable, have changed since.
    services::captureDraft(
        *context_.state.apiClient(), title, tags, body, QString(), this,
        [this, title, tags, body](const services::CaptureOutcome& outcome) {
            if (outcome.ok()) return _draftDone(outcome.filename);
            QJsonObject payload{{"title", title}, {"tags", tags}, {"content", body}};
            // The draft exists but its notes are not written yet: the replay writes only them.
            if (!outcome.filename.isEmpty()) payload.insert("filename", outcome.filename);
            _queue(QStringLiteral("createDraft"), payload,
                   QStringLiteral("Saved locally — will sync when online"));
        });
}

// Finishes a draft the server accepted. Drafts and stats are invalidated here and not in _queue,
// where the draft is still waiting to be synced.
void CaptureView::_draftDone(const QString& filename) {
    _setMessages(QStringLiteral("Draft created: %1").arg(filename), {});
    _setBusy(false);
    title_->clear();
    tags_->clear();
    content_->clear();
    context_.state.invalidate(services::FetchHolder::Kind::drafts);
    context_.state.invalidate(services::FetchHolder::Kind::stats);
    emit submitted();
}

void CaptureView::submitUrl() {
    if (busy_) return;
    const QString url = url_->text().trimmed();
    const QString title = title_->text().trimmed();
    // The URL is checked before the title, so with both empty the user sees "URL is required"
    // first.
    if (url.isEmpty()) {
        _setMessages(success_, QStringLiteral("URL is required"));
        return;
    }
    if (title.isEmpty()) {
        _setMessages(success_, QStringLiteral("Give this idea a title first"));
        return;
    }
    _setBusy(true);
    _setMessages({}, {});
    context_.state.apiClient()->ingest(
        title, url, this, [this, url, title](const services::ApiResult<QJsonObject>& r) {
            if (!r.ok()) {
                // The title travels under the key "idea" in this payload, unlike the "title" key
                // of a queued draft.
                return _queue(QStringLiteral("ingest"), QJsonObject{{"url", url}, {"idea", title}},
                              QStringLiteral("URL queued — will process when online"));
            }
            // The id may arrive as a number or as text: 42 and "42" both show as "job #42". A
            // missing id gives an empty string, leaving "job #".
            const QJsonValue id = r.value.value("job_id");
            const QString idText =
                id.isDouble() ? QString::number(id.toInteger()) : id.toVariant().toString();
            _setMessages(QStringLiteral("Queued for processing (job #%1)").arg(idText), {});
            _setBusy(false);
            // Only the URL is cleared, so another one can be submitted under the same title.
            url_->clear();
            context_.state.invalidate(services::FetchHolder::Kind::jobs);
            emit submitted();
        });
}

}  // namespace zephra::ui
