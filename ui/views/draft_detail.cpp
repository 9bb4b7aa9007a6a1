/*
 * Presents one draft for reading: title, marks, tags, filename, scorecard and rendered Markdown.
 * DraftDetail builds that column and builds it again when the window crosses a width limit, while
 * MarkdownView grows to the height of its text so that the column around it does the scrolling.
 * DraftDetailPage puts the pane under an app bar and, when given a context, adds the action
 * buttons and closes itself once an action has taken the draft away.
 */
#include "ui/views/draft_detail.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/views/draft_commands.h"
#include "ui/views/draft_list.h"
#include "ui/views/scorecard.h"
#include "ui/views/status_looks.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

MarkdownView::MarkdownView(const QString& markdown, QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("markdown"));
    setOpenExternalLinks(true);
    // The view is made as tall as its text by _fitHeight, and scrolling belongs to the column
    // around it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMarkdown(markdown);
    // The line height of 160 percent is merged into blocks that already exist, so this must follow
    // setMarkdown. Merging leaves the other block settings, such as heading levels and margins, in
    // place.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Reports the height set by _fitHeight in place of the default hint of a text browser, which does
// not depend on the length of the text.
QSize MarkdownView::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), height()};
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // Only a new width changes the wrapping. Without this test the height set by _fitHeight would
    // cause another resize and another pass for nothing.
    if (event->size().width() != event->oldSize().width()) _fitHeight();
}

void MarkdownView::_fitHeight() {
    // The document must be wrapped to the visible width before its height means anything. The cast
    // drops the fraction and 8 pixels are added, so a height of 412.6 gives 420.
    document()->setTextWidth(viewport()->width());
    const int h = static_cast<int>(document()->size().height()) + 8;
    if (h != height()) setFixedHeight(h);
}

// The outer layout has to exist before _build, which adds its content to it. The first build uses
// the initial value of wide_, and resizeEvent corrects it if the window says otherwise.
DraftDetail::DraftDetail(const QJsonObject& draft, QWidget* parent)
    : QWidget(parent), draft_(draft) {
    setObjectName(QStringLiteral("draftDetail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _build();
}

void DraftDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rules follow the window's width (the screen), not this pane's.
    (void)event;
    // A window 599 pixels wide is narrow and one of 600 is wide. Going from 700 to 800 changes
    // nothing, so the content is rebuilt only when the limit is crossed.
    const bool wide = window()->width() >= 600;
    if (wide != wide_) {
        wide_ = wide;
        _build();
    }
}

// Replaces the whole content instead of adjusting it, because the title size and the scorecard
// both depend on wide_.
void DraftDetail::_build() {
    if (content_) {
        layout()->removeWidget(content_);
        // A rebuild can run inside a resize event, so the old widgets are deleted later from the
        // event loop and not while they may still be in use.
        content_->deleteLater();
    }
    auto* body = pageWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    auto* title = textLabel(draftTitle(draft_));
    title->setObjectName(QStringLiteral("draftTitle"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700;").arg(wide_ ? 24 : 20));
    column->addWidget(title);

    auto* marks = new QWidget(body);
    auto* flow = new FlowLayout(marks, 10);
    const QString status = draftStatus(draft_);
    flow->addWidget(badge(status, draftStatusTone(status)));
    const QString date = draft_.value("date").toString();
    if (!date.isEmpty()) flow->addWidget(textLabel(date, {}, QStringLiteral("muted")));
    if (draft_.value("is_scored").toBool()) {
        auto* scored = new QWidget();
        auto* row = new QHBoxLayout(scored);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(iconLabel(QStringLiteral("star"), 16, QStringLiteral("warning")));
        row->addWidget(textLabel(QStringLiteral("Scored"), {}, QStringLiteral("warning")));
        flow->addWidget(scored);
    }
    if (draft_.value("has_media").toBool()) {
        auto* media = new QWidget();
        auto* row = new QHBoxLayout(media);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(iconLabel(QStringLiteral("perm_media"), 16, QStringLiteral("muted")));
        row->addWidget(textLabel(mediaCountText(draft_.value("media_count").toInt()), {},
                                 QStringLiteral("muted")));
        flow->addWidget(media);
    }
    column->addWidget(marks);

    // Missing tags read as an empty array, and then no chip row is added, which avoids an empty
    // gap in the column.
    const QJsonArray tags = draft_.value("tags").toArray();
    if (!tags.isEmpty()) {
        auto* chips = new QWidget(body);
        chips->setObjectName(QStringLiteral("tagChips"));
        auto* tagFlow = new FlowLayout(chips, 6);
        for (const QJsonValue& tag : tags) {
            auto* chip = new QLabel(tag.toString());
            chip->setProperty("tagChip", "accent");
            tagFlow->addWidget(chip);
        }
        column->addWidget(chips);
    }
    auto* filename = textLabel(draft_.value("filename").toString(), QStringLiteral("mono"),
                               QStringLiteral("muted"));
    filename->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(filename);
    column->addWidget(divider());
    const QString content = draft_.value("content").toString();
    if (draft_.value("is_scored").toBool()) {
        // The scorecard is made from the draft's text and may be null even for a scored draft;
        // then only the divider is added.
        if (QFrame* scores = scorecardDisplay(content, wide_)) column->addWidget(scores);
        column->addWidget(divider());
    }
    column->addWidget(new MarkdownView(content));
    // Takes up spare height, so a short draft stays at the top.
    column->addStretch(1);
    content_ = scrollColumn(body);
    layout()->addWidget(content_);
}

void shareDraft(QWidget* page, const QJsonObject& draft) {
    showSnackBar(page, QStringLiteral("Share: %1").arg(draftTitle(draft)));
}

// Without a context the page has no action buttons and only shows the draft. The bar falls back to
// "Draft" when the title is missing or not a string; an empty string is used as it is.
DraftDetailPage::DraftDetailPage(const QJsonObject& draft, QWidget* parent, ClientContext* context)
    : QWidget(parent), draft_(draft) {
    setObjectName(QStringLiteral("draftDetailPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QJsonValue title = draft.value("title");
    auto* bar = new AppBar(title.isString() ? title.toString() : QStringLiteral("Draft"), this);
    bar->setProperty("clientAppBar", "true");
    auto* back = bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back"));
    back->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* stack = pageStackOf(this)) stack->pop();
    });
    auto* actions = bar->addAction(QStringLiteral("more_vert"), QStringLiteral("Actions"));
    actions->setProperty("tone", "muted");
    connect(actions, &QToolButton::clicked, this, &DraftDetailPage::openActions);
    column->addWidget(bar);
    if (context) {
        actionsBar_ = new DraftActionsBar(*context, draft, this);
        // A draft archived, promoted or trashed is no longer one to look at here.
        connect(actionsBar_, &DraftActionsBar::acted, this,
                [this](const QString& type, SendOutcome outcome) {
                    static const QStringList gone{"deleteDraft", "archiveDraft", "promoteDraft"};
                    // A queued change counts like a sent one, so a deleteDraft that waits in the
                    // queue closes the page, while scoreDraft or uploadMedia leaves it open. A
                    // refused action keeps it open as well, since the draft is unchanged.
                    if (outcome == SendOutcome::refused || !gone.contains(type)) return;
                    if (auto* stack = pageStackOf(this)) stack->pop();
                });
        column->addWidget(actionsBar_);
    }
    column->addWidget(new DraftDetail(draft, this), 1);
}

void DraftDetailPage::openActions() {
    auto* sheet = new ActionSheet(this, {});
    // A new sheet is made on each call, and deleting it on close keeps old ones from piling up as
    // children of the page.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addEntry(QStringLiteral("share"), QStringLiteral("Share"), QStringLiteral("muted"),
                    [this] { shareDraft(this, draft_); });
    sheet->addEntry(QStringLiteral("content_copy"), QStringLiteral("Copy Content"),
                    QStringLiteral("muted"), [this] {
                        // Copies the Markdown source, not the rendered text.
                        QApplication::clipboard()->setText(draft_.value("content").toString());
                        showSnackBar(this, QStringLiteral("Copied to clipboard"));
                    });
    sheet->open();
}

}  // namespace zephra::ui
