/*
 * Lays out a scrolling, centred column of cards and supplies the pieces to fill it. A subclass
 * provides load(); a rebuild starts with beginCards() and, when that returns true, adds frames
 * from makeCard() with progress or outcome rows. Those rows take their values from progress_ and
 * statusText_, keyed by download name, at the moment they are built, so a later change in the maps
 * needs a rebuild to show.
 */
#include "app/desktop_download_page.h"

#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>

#include "ui/widgets/app_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;

DownloadPage::DownloadPage(ServerBridge& bridge, const QString& title, int cardSpacing,
                           QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new ui::AppBar(title, this);
    connect(bar_->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back")),
            &QToolButton::clicked, this, [this] {
                if (auto* stack = ui::pageStackOf(this)) stack->pop();
            });
    // load() is pure virtual, so the constructor must not call it; the first load is up to the
    // subclass.
    connect(bar_->addAction(QStringLiteral("refresh"), QStringLiteral("Refresh")),
            &QToolButton::clicked, this, [this] { load(); });
    column->addWidget(bar_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget();
    auto* hostRow = new QHBoxLayout(host);
    auto* body = new QWidget(host);
    body->setMaximumWidth(600);
    // The body gets nearly all the width (100 parts of 102) up to its 600 pixels. Beyond that the
    // stretches share the rest: about 200 pixels on each side of a 1000-pixel page.
    hostRow->addStretch(1);
    hostRow->addWidget(body, 100);
    hostRow->addStretch(1);
    cards_ = new QVBoxLayout(body);
    cards_->setContentsMargins(0, 16, 0, 16);
    cards_->setSpacing(cardSpacing);
    scroll->setWidget(host);
    column->addWidget(scroll, 1);
}

bool DownloadPage::beginCards() {
    while (auto* item = cards_->takeAt(0)) {
        // takeAt() hands over the layout item, not its widget. deleteLater() lets a card's button
        // finish its click even if that click caused the rebuild. Add cards as widgets: the
        // contents of a nested layout would stay behind.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (!loading_) return true;
    cards_->addStretch(1);
    cards_->addWidget(new ui::Spinner(36), 0, Qt::AlignHCenter);
    cards_->addStretch(1);
    return false;
}

// The frame has no parent until the caller puts it into a layout.
DownloadPage::Card DownloadPage::makeCard(const QString& objectName, const QString& name,
                                          bool present, int verticalMargin) {
    Card card;
    card.frame = new QFrame();
    card.frame->setObjectName(objectName);
    card.frame->setProperty("card", "true");
    card.column = new QVBoxLayout(card.frame);
    card.column->setContentsMargins(16, verticalMargin, 16, verticalMargin);
    card.head = new QHBoxLayout();
    card.head->addWidget(
        present ? iconLabel(QStringLiteral("check_circle"), 24, QStringLiteral("success"))
                : iconLabel(QStringLiteral("cloud_download"), 24, QStringLiteral("muted")));
    card.titles = new QVBoxLayout();
    card.titles->setSpacing(2);
    card.titles->addWidget(textLabel(name, QStringLiteral("title")));
    card.head->addLayout(card.titles, 1);
    card.column->addLayout(card.head);
    return card;
}

void DownloadPage::addProgress(QVBoxLayout* column, const QString& name) {
    auto* bar = new QProgressBar();
    // A name without an entry gives 0, an empty bar.
    const double fraction = progress_.value(name);
    if (fraction < 0) {
        bar->setRange(0, 0);  // under way, fraction unknown
    } else {
        bar->setRange(0, 1000);
        // Cut, not rounded: 0.4567 gives 456. QProgressBar ignores values outside its range, so
        // the fraction must not exceed 1.
        bar->setValue(static_cast<int>(fraction * 1000));
    }
    bar->setTextVisible(false);
    column->addWidget(bar);
    column->addWidget(
        textLabel(statusText_.value(name), QStringLiteral("small"), QStringLiteral("muted")));
}

void DownloadPage::addOutcome(QVBoxLayout* column, const QString& name, bool failed) {
    auto* label = textLabel(statusText_.value(name), QStringLiteral("small"),
                            failed ? QStringLiteral("error") : QStringLiteral("success"));
    label->setObjectName(QStringLiteral("statusText"));
    label->setWordWrap(true);
    column->addWidget(label);
}

}  // namespace zephra::desktop
