/*
 * Offers the choice between server and client, then turns the page over to the chosen screen. The
 * constructor puts the selector into a stacked layout as its first entry, and a click on a card or
 * a call from main goes through setMode. setMode puts the new screen in the selector's place and
 * emits modeChosen, so the page object stays where it is while its content changes. A page accepts
 * one choice.
 */
#include "app/desktop_mode_selector.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/desktop_client_mode.h"
#include "app/desktop_server_control.h"
#include "core/version.h"
#include "ui/widgets/clickable_card.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;

namespace {

// The card is made without a parent and gets one when the selector's layout takes it. The text
// column has the only stretch in the row, which keeps the chevron at the right edge.
ui::ClickableCard* modeCard(const QString& icon, const QString& title, const QString& text,
                            const QString& name) {
    auto* card = new ui::ClickableCard();
    card->setObjectName(name);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(iconLabel(icon, 48, QStringLiteral("accent")));
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    column->addWidget(textLabel(title, QStringLiteral("title")));
    auto* body = textLabel(text, {}, QStringLiteral("muted"));
    body->setWordWrap(true);
    column->addWidget(body);
    row->addLayout(column, 1);
    row->addWidget(iconLabel(QStringLiteral("chevron_right"), 24, QStringLiteral("muted")));
    return card;
}

}  // namespace

ModeSelectorPage::ModeSelectorPage(DesktopContext& context, std::optional<QString> initError,
                                   QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    place_ = new QStackedLayout(this);
    // The selector becomes entry 0 of place_, the index by which setMode later finds and removes
    // it.
    place_->addWidget(_buildSelector(initError));
}

QWidget* ModeSelectorPage::_buildSelector(const std::optional<QString>& initError) {
    auto* page = ui::pageWidget();
    auto* outer = new QHBoxLayout(page);
    auto* column = new QWidget(page);
    // The column grows up to 500 wide before the side stretches gain much; wider windows then
    // leave equal space on both sides.
    column->setMaximumWidth(500);
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(iconLabel(QStringLiteral("bolt"), 64, QStringLiteral("accent")), 0,
                      Qt::AlignHCenter);
    auto* heading = textLabel(
        QStringLiteral("Zephrahold v%1")
            .arg(QString::fromUtf8(appVersion.data(), static_cast<int>(appVersion.size()))),
        QStringLiteral("large"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* subtitle = textLabel(QStringLiteral("Cross-device idea capture & management"), {},
                               QStringLiteral("muted"));
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(16);

    // The optional itself is tested, not its text, so even an empty message would show the warning
    // card.
    if (initError) {
        auto* warning = new QFrame();
        warning->setObjectName(QStringLiteral("initError"));
        warning->setProperty("card", "warning");
        auto* row = new QHBoxLayout(warning);
        row->setContentsMargins(12, 12, 12, 12);
        row->addWidget(iconLabel(QStringLiteral("warning"), 24, QStringLiteral("warning")), 0,
                       Qt::AlignTop);
        auto* text = textLabel(QStringLiteral("Local cache init failed: %1\nClient mode may have "
                                              "limited offline support.")
                                   .arg(*initError),
                               {}, QStringLiteral("warning"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        layout->addWidget(warning);
    }

    auto* server = modeCard(QStringLiteral("dns"), QStringLiteral("Server Mode"),
                            QStringLiteral("Run the Zephrahold server on this machine.\nServes the "
                                           "API, processes media, hosts the PWA."),
                            QStringLiteral("serverMode"));
    auto* client = modeCard(QStringLiteral("devices"), QStringLiteral("Client Mode"),
                            QStringLiteral("Connect to a Zephrahold server.\nBrowse drafts, "
                                           "capture ideas, monitor jobs."),
                            QStringLiteral("clientMode"));
    // The cards pass the same words that the mode option takes, so a click and the command line
    // follow one path.
    connect(server, &ui::ClickableCard::clicked, this,
            [this] { setMode(QStringLiteral("server")); });
    connect(client, &ui::ClickableCard::clicked, this,
            [this] { setMode(QStringLiteral("client")); });
    layout->addWidget(server);
    layout->addWidget(client);
    layout->addStretch(1);
    return page;
}

void ModeSelectorPage::setMode(const QString& mode) {
    if (mode_) return;  // one tap: the choice lasts for the run
    // Stored before the screen is built, so a second click, or a call made during that work,
    // returns above. Otherwise it would add another screen and remove entry 0, which by then is
    // the chosen one.
    mode_ = mode;
    QWidget* screen = nullptr;
    if (mode == QStringLiteral("server")) {
        // Made inside this page so that its widgets take the window's style once.
        screen = new ServerControlPage(context_, this);
    } else {
        // Any text other than server takes this branch. The shell is given no parent here; adding
        // it to place_ below provides one.
        screen = makeClientShell(context_);
    }
    // The new screen joins as entry 1 and becomes current before entry 0 is taken out, so the
    // layout is not left without a page in between.
    place_->addWidget(screen);
    place_->setCurrentWidget(screen);
    // The selector is not reachable by going back.
    QWidget* selector = place_->widget(0);
    // removeWidget takes the selector out of the layout but does not delete it. deleteLater is
    // needed because this often runs inside the click of a card that belongs to the selector.
    place_->removeWidget(selector);
    selector->deleteLater();
    // Emitted last, so that listeners find the chosen screen already in place.
    emit modeChosen(mode);
}

}  // namespace zephra::desktop
