/*
 * Builds the frame around the client views and keeps it in step with the chosen view, the window
 * width and the connection state. The constructor creates the wide and the compact navigation
 * together, and _applyLayout then just shows or hides them. Changes of view go through
 * select(ShellView), which an unsaved draft can refuse; otherwise it clears the pages stacked over
 * the frame, swaps the view and repaints the selection. The three status signals share
 * _refreshStatus, which reads all the state afresh, so it does not matter which of them fired. The
 * first showing places the keyboard focus and starts the delayed update check.
 */
#include "ui/app_shell.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPointer>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

#include "services/server_settings.h"
#include "services/update_service.h"
#include "ui/views/capture_view.h"
#include "ui/views/client_dashboard_view.h"
#include "ui/views/connection_indicator.h"
#include "ui/views/draft_commands.h"
#include "ui/views/drafts_view.h"
#include "ui/views/jobs_view.h"
#include "ui/views/settings_view.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

// An entry's position is its ShellView number (Jobs is item 3 and ShellView::jobs is 3). The click
// handlers, the title lookup and the bottom bar's picks index this list, so reorder it together
// with the enum.
const QList<NavItem>& navItems() {
    // The icon font has one style; the outline forms it lacks use the filled glyph.
    static const QList<NavItem> items{
        {"dashboard", "dashboard", "Dashboard"},
        {"description", "description", "Drafts"},
        {"add_circle_outline", "add_circle", "Capture"},
        {"work_outline", "work", "Jobs"},
        {"settings", "settings", "Settings"},
    };
    return items;
}

// The icon and label are child widgets and the button's own text stays empty, hence the accessible
// name set by hand. The vertical form alone creates badge_; in the other form it stays null.
SidebarItem::SidebarItem(const NavItem& item, bool vertical, QWidget* parent)
    : QPushButton(parent), item_(item) {
    setProperty("nav", "plain");
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(item.label);
    setToolTip(vertical ? item.label : QString());
    icon_ = iconLabel(item.outlineIcon, 24, {}, this);
    text_ = new QLabel(item.label, this);
    // The labels lie over the button, so mouse events are made to skip them and reach the button
    // itself.
    for (QLabel* label : {icon_, text_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (vertical) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 6, 4, 6);
        column->setSpacing(2);
        auto* iconRow = new QHBoxLayout();
        // The stretches on both sides centre the icon. A hidden badge takes no room; once it
        // shows, icon and badge are centred as a pair.
        iconRow->addStretch(1);
        iconRow->addWidget(icon_);
        badge_ = new QLabel(this);
        badge_->setProperty("badgeCount", "true");
        badge_->setObjectName(QStringLiteral("pendingBadge"));
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge_->hide();
        iconRow->addWidget(badge_, 0, Qt::AlignTop);
        iconRow->addStretch(1);
        column->addLayout(iconRow);
        text_->setAlignment(Qt::AlignCenter);
        column->addWidget(text_);
        setMinimumHeight(56);
    } else {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(12);
        row->addWidget(icon_);
        row->addWidget(text_, 1);
        setMinimumHeight(48);
    }
}

void SidebarItem::setSelected(bool selected) {
    selected_ = selected;
    icon_->setText(selected ? item_.filledIcon : item_.outlineIcon);
    setStyleProp(this, "nav", selected ? QStringLiteral("selected") : QStringLiteral("plain"));
    // The label colours come from rules that match the button's "nav" property. Qt does not
    // restyle children when a parent's property changes, so each label is polished again here.
    for (QLabel* label : {icon_, text_}) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

// The minimum height acts as a floor: a horizontal entry whose layout needs 24 pixels still
// reports 48, while a larger font can push it higher.
QSize SidebarItem::sizeHint() const {
    const QSize hint = layout()->sizeHint();
    return {hint.width(), std::max(hint.height(), minimumHeight())};
}

void SidebarItem::setBadge(int count) {
    // Horizontal entries have no badge, so for them the call does nothing.
    if (!badge_) return;
    badge_->setText(QString::number(count));
    badge_->setVisible(count > 0);
}

AppShell::AppShell(ClientContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("appShell"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new PageStack(this);
    outer->addWidget(pages_);
    // The frame is the bottom page of the stack. Draft and job pages are pushed over it, and
    // select pops down to it but no further.
    frame_ = pageWidget();
    pages_->push(frame_);

    auto* row = new QHBoxLayout(frame_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = _navPanel(sidebarItems_, indicator_, false);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(220);
    row->addWidget(sidebar_);
    auto* right = new QVBoxLayout();
    right->setSpacing(0);
    row->addLayout(right, 1);
    _buildCompactBar();
    right->addWidget(appBar_);
    viewHost_ = new QWidget(frame_);
    auto* hostLayout = new QVBoxLayout(viewHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    right->addWidget(viewHost_, 1);
    _buildBottomBar();
    right->addWidget(bottomBar_);

    // The drawer joins no layout: it floats over the frame, so openDrawer and _applyLayout must
    // set its geometry by hand.
    drawer_ = _navPanel(drawerItems_, drawerIndicator_, true);
    drawer_->setParent(frame_);
    drawer_->setObjectName(QStringLiteral("drawer"));
    drawer_->hide();

    auto* state = &context_.state;
    connect(state->connectionStatus(), &services::ConnectionStatusHolder::changed, this,
            &AppShell::_refreshStatus);
    connect(state->syncState(), &services::SyncStateHolder::changed, this,
            &AppShell::_refreshStatus);
    connect(state->pendingCount(), &services::PendingCountHolder::changed, this,
            &AppShell::_refreshStatus);
    // The widgets above must exist by now: _refreshStatus writes to both indicators, the dot and
    // the bottom bar, and select fills viewHost_. The shortcuts use view_ without a null check,
    // which holds because select sets it before the event loop can deliver a key.
    _installShortcuts();
    _refreshStatus();
    select(ShellView::capture);
    _applyLayout();
}

// Runs once for the sidebar and once for the drawer, filling the caller's list and indicator. Both
// lists therefore have the same length and order, which _refreshSelection relies on when it walks
// them with one index.
QFrame* AppShell::_navPanel(QList<SidebarItem*>& items, ConnectionIndicator*& indicator,
                            bool inDrawer) {
    auto* panel = new QFrame(this);
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 16, 12, 12);
    column->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("bolt"), 24, QStringLiteral("accent")));
    auto* name = textLabel(QStringLiteral("Zephrahold"), QStringLiteral("title"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(name, 1);
    column->addLayout(header);
    column->addSpacing(4);
    indicator = new ConnectionIndicator(panel);
    column->addWidget(indicator);
    column->addSpacing(4);
    column->addWidget(divider(panel));
    column->addSpacing(4);
    const auto& all = navItems();
    for (int i = 0; i < all.size(); ++i) {
        auto* item = new SidebarItem(all[i], false, panel);
        item->setObjectName(QStringLiteral("nav_") + all[i].label);
        // The index is captured by value as the ShellView number. In the drawer, the choice also
        // closes the panel that would otherwise cover the new view.
        connect(item, &QPushButton::clicked, this, [this, i, inDrawer] {
            select(i);
            if (inDrawer) closeDrawer();
        });
        items << item;
        column->addWidget(item);
    }
    column->addStretch(1);
    auto* version = textLabel(QStringLiteral("v") + context_.version, {}, QStringLiteral("muted"));
    version->setStyleSheet(QStringLiteral("font-size: 11pt;"));
    column->addWidget(version);
    return panel;
}

void AppShell::_buildCompactBar() {
    appBar_ = new QWidget(frame_);
    appBar_->setProperty("clientAppBar", "true");
    appBar_->setAttribute(Qt::WA_StyledBackground, true);
    appBar_->setFixedHeight(56);
    auto* row = new QHBoxLayout(appBar_);
    row->setContentsMargins(8, 4, 12, 4);
    auto* menu = new QToolButton(appBar_);
    menu->setText(QStringLiteral("menu"));
    menu->setToolTip(QStringLiteral("Menu"));
    menu->setProperty("appBarAction", "true");
    menu->setProperty("glyphSize", "24");
    connect(menu, &QToolButton::clicked, this, &AppShell::openDrawer);
    row->addWidget(menu);
    appBarTitle_ = textLabel({}, QStringLiteral("appBarTitle"));
    appBarTitle_->setObjectName(QStringLiteral("shellTitle"));
    row->addWidget(appBarTitle_, 1);
    dot_ = new MiniConnectionDot(appBar_);
    row->addWidget(dot_);
    auto* dashboard = new QToolButton(appBar_);
    dashboard->setText(QStringLiteral("dashboard"));
    dashboard->setToolTip(QStringLiteral("Dashboard"));
    dashboard->setProperty("appBarAction", "true");
    dashboard->setProperty("glyphSize", "24");
    dashboard->setProperty("tone", "muted");
    connect(dashboard, &QToolButton::clicked, this, [this] { select(ShellView::dashboard); });
    dashboardButton_ = dashboard;
    row->addWidget(dashboard);
}

void AppShell::_buildBottomBar() {
    bottomBar_ = new QFrame(frame_);
    bottomBar_->setObjectName(QStringLiteral("bottomBar"));
    bottomBar_->setMinimumHeight(68);
    auto* row = new QHBoxLayout(bottomBar_);
    row->setContentsMargins(8, 4, 8, 4);
    // The two arrays are paired by position. The order also matters elsewhere: _refreshSelection
    // takes entry i for view i + 1, and _refreshStatus puts the badge on entry 2, "Sync".
    const NavItem destinations[] = {
        navItems()[1], navItems()[2], {"sync", "sync", "Sync"}, navItems()[4]};
    const std::function<void()> targets[] = {
        [this] { select(ShellView::drafts); }, [this] { select(ShellView::capture); },
        [this] { openSync(); }, [this] { select(ShellView::settings); }};
    for (int i = 0; i < 4; ++i) {
        auto* item = new SidebarItem(destinations[i], true, bottomBar_);
        item->setObjectName(QStringLiteral("bottom_") + destinations[i].label);
        connect(item, &QPushButton::clicked, this, targets[i]);
        bottomItems_ << item;
        row->addWidget(item, 1);
    }
}

void AppShell::_installShortcuts() {
    auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* s = new QShortcut(keys, this);
        // The shortcuts work while the focus is in the shell or one of its children, not in
        // another window.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::New, [this] {
        select(ShellView::capture);
        // view_ is read after select, which may just have replaced it.
        view_->focusPrimary();
    });
    shortcut(QKeySequence::Find, [this] {
        select(ShellView::drafts);
        view_->focusPrimary();
    });
    shortcut(QKeySequence::Refresh, [this] { view_->refresh(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { view_->refresh(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { select(ShellView::settings); });
    for (int i = 0; i < 5; ++i) {
        // The digit keys have consecutive codes, so i = 3 gives Ctrl+4 and selects view 3, Jobs.
        shortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)),
                 [this, i] { select(i); });
    }
    shortcut(QKeySequence(Qt::Key_Escape), [this] { closeDrawer(); });
}

// The new view has no parent yet; select gives it one and puts it into the host layout. Settings
// leaves the switch by break, so the last line also serves as the return for a value outside the
// cases.
ClientView* AppShell::_makeView(ShellView view) {
    switch (view) {
        case ShellView::dashboard:
            return new ClientDashboardView(context_);
        case ShellView::drafts:
            return new DraftsView(context_);
        case ShellView::capture:
            return new CaptureView(context_);
        case ShellView::jobs:
            return new JobsView(context_);
        case ShellView::settings:
            break;
    }
    return new SettingsView(context_);
}

void AppShell::select(int index) {
    // The check comes before the cast because _refreshSelection uses the number as a list index
    // without testing it.
    if (index < 0 || index > 4) return;
    select(static_cast<ShellView>(index));
}

void AppShell::openSync() {
    select(ShellView::jobs);
    // If select was refused, view_ is still the earlier view and the cast can give null, in which
    // case no sync panel is opened.
    if (auto* jobs = qobject_cast<JobsView*>(view_)) jobs->showSyncPanel(true);
}

// Choosing the view already shown keeps that view and its contents, but still closes pages stacked
// over it and emits viewChanged.
void AppShell::select(ShellView view) {
    const int index = static_cast<int>(view);
    // A draft editor with unsaved changes asks first (a shortcut can switch views under it).
    for (int i = pages_->depth() - 1; i > 0; --i) {
        // The walk runs from the top page down to index 1, leaving out the frame at 0. A refusal
        // returns before the view, the index or the stack has been changed here.
        auto* editor = qobject_cast<DraftEditorPage*>(pages_->widget(i));
        if (editor && editor->dirty() && !editor->tryLeave()) return;
    }
    // Pages opened from the old view (a draft or job page) go with it.
    while (pages_->depth() > 1) pages_->pop();
    // Must be worked out before selectedIndex_ is overwritten. The test of view_ makes the
    // constructor's call build a view although selectedIndex_ already starts at 2.
    const bool same = view_ && index == selectedIndex_;
    selectedIndex_ = index;
    if (!same) {
        if (view_) {
            // Hidden at once but deleted later from the event loop, so a handler of the old view
            // that led here can still finish.
            view_->hide();
            view_->deleteLater();
        }
        view_ = _makeView(view);
        view_->setParent(viewHost_);
        viewHost_->layout()->addWidget(view_);
        view_->show();
        // The keyboard moves on with the view instead of landing on the menu button.
        if (isVisible()) view_->setFocus();
    }
    _refreshSelection();
    // Sent last, so a listener that asks for selectedIndex() or currentView() gets the new values.
    emit viewChanged(index);
}

void AppShell::_refreshSelection() {
    for (int i = 0; i < sidebarItems_.size(); ++i) {
        sidebarItems_[i]->setSelected(i == selectedIndex_);
        drawerItems_[i]->setSelected(i == selectedIndex_);
    }
    // While the dashboard is shown the first destination ("Drafts") is highlighted.
    const int highlighted = selectedIndex_ == 0 ? 1 : selectedIndex_;
    // Entry i stands for view i + 1. With Jobs selected (3), i = 2 matches and "Sync" is
    // highlighted.
    for (int i = 0; i < bottomItems_.size(); ++i)
        bottomItems_[i]->setSelected(i + 1 == highlighted);
    appBarTitle_->setText(navItems()[selectedIndex_].label);
    dashboardButton_->setVisible(selectedIndex_ != 0);
}

void AppShell::_refreshStatus() {
    auto* state = &context_.state;
    const bool connected =
        state->connectionStatus()->value() == services::ConnectionStatus::connected;
    // A sync state that has no value yet counts as idle.
    const services::SyncState sync =
        state->syncState()->value().value_or(services::SyncState::idle);
    const int pending = state->pendingCount()->value();
    indicator_->setStatus(connected, sync, pending);
    drawerIndicator_->setStatus(connected, sync, pending);
    dot_->setStatus(connected, sync, pending);
    bottomItems_[2]->setBadge(pending);
}

void AppShell::openDrawer() {
    if (!compact_) return;
    // The frame may have changed height while the drawer was hidden, so the geometry is set at
    // each opening.
    drawer_->setGeometry(0, 0, 280, frame_->height());
    drawer_->show();
    drawer_->raise();
    if (!drawerItems_.isEmpty()) drawerItems_[selectedIndex_]->setFocus();
}

void AppShell::closeDrawer() {
    drawer_->hide();
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyLayout();
}

void AppShell::_applyLayout() {
    // The breakpoint itself is compact: 840 pixels gives the app bar and bottom bar, 841 the
    // sidebar.
    compact_ = width() <= compactBreakpoint;
    sidebar_->setVisible(!compact_);
    appBar_->setVisible(compact_);
    bottomBar_->setVisible(compact_);
    // The drawer belongs to the compact layout, so widening the window closes it. One that is
    // still open takes the frame's new height.
    if (!compact_) closeDrawer();
    if (drawer_->isVisible()) drawer_->setGeometry(0, 0, 280, frame_->height());
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag keeps later showings from moving the focus.
    if (!focused_) {
        // The keyboard starts in the view the shell opens on (the capture title).
        focused_ = true;
        view_->focusPrimary();
    }
    _checkForUpdates();
}

void AppShell::_checkForUpdates() {
    if (updateCheckDone_) return;
    // Set before the preference is read, so a shell first shown with automatic updates off does
    // not check on a later showing either.
    updateCheckDone_ = true;
    if (!context_.state.serverSettings()->value().autoUpdateEnabled) return;
    // With the shell as context object, the timer's call is dropped if the shell is destroyed
    // during the delay.
    QTimer::singleShot(updateCheckDelayMs, this, [this] {
        const QString feed = services::UpdateService::feedUrlFromPreferences(
            context_.state.serverSettings()->file());
        auto* service = new services::UpdateService(context_.version, feed, this);
        service->checkOnStartup(this, [this](const services::UpdateInfo& info) {
            auto* bar = tintedFrame(QStringLiteral("accent"), frame_);
            bar->setObjectName(QStringLiteral("updateBar"));
            auto* row = new QHBoxLayout(bar);
            row->addWidget(textLabel(QStringLiteral("Update available: v") + info.latestVersion),
                           1);
            auto* download = new IconButton({}, QStringLiteral("Download"), "text", bar);
            auto* dismiss = new IconButton({}, QStringLiteral("Dismiss"), "text", bar);
            row->addWidget(download);
            row->addWidget(dismiss);
            // Copied because the click comes long after this callback, and its info reference,
            // have ended.
            const QString url = info.downloadUrl;
            connect(download, &QPushButton::clicked, bar, [bar, url] {
                if (!url.isEmpty()) QDesktopServices::openUrl(QUrl(url));
                bar->deleteLater();
            });
            connect(dismiss, &QPushButton::clicked, bar, &QObject::deleteLater);
            // Leaves 16 pixels on each side up to a width of 560: a frame of 400 gives 368, a
            // frame of 1000 gives 560 and a left edge at 220.
            bar->setFixedWidth(std::min(frame_->width() - 32, 560));
            bar->adjustSize();
            bar->move((frame_->width() - bar->width()) / 2, frame_->height() - bar->height() - 16);
            bar->show();
            bar->raise();
        });
    });
}

}  // namespace zephra::ui
