// AppShell: the frame of client mode. Holds the five client views (one shown at a time, built
// anew when selected), a sidebar layout above 840 pixels of width and a compact one (app bar,
// drawer, bottom bar) otherwise, the connection and offline-queue badges, the keyboard shortcuts
// and the once-per-run update check.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "ui/views/client_view.h"

namespace zephra::ui {

class ConnectionIndicator;
class MiniConnectionDot;
class PageStack;

// One navigation entry: outline icon, filled icon, label.
// The five client views, in the shell's order (sidebar, drawer, Ctrl+1 to Ctrl+5).
enum class ShellView { dashboard = 0, drafts = 1, capture = 2, jobs = 3, settings = 4 };

struct NavItem {
    QString outlineIcon;
    QString filledIcon;
    QString label;
};
const QList<NavItem>& navItems();

// A navigation entry of the sidebar, the drawer or the bottom bar.
class SidebarItem : public QPushButton {
    Q_OBJECT
  public:
    SidebarItem(const NavItem& item, bool vertical, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QString label() const { return item_.label; }
    // The pending-count badge (bottom bar "Sync" only); hidden unless count > 0.
    void setBadge(int count);
    QLabel* badgeLabel() const { return badge_; }
    // The entry is as big as its icon and label need (not the push button's own guess).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    NavItem item_;
    QLabel* icon_;
    QLabel* text_;
    QLabel* badge_ = nullptr;
    bool selected_ = false;
};

class AppShell : public QWidget {
    Q_OBJECT
  public:
    static constexpr int compactBreakpoint = 840;
    // Milliseconds between the shell's first showing and its update check.
    static constexpr int updateCheckDelayMs = 2000;

    explicit AppShell(ClientContext& context, QWidget* parent = nullptr);

    int selectedIndex() const { return selectedIndex_; }
    ShellView selectedView() const { return static_cast<ShellView>(selectedIndex_); }
    void select(ShellView view);
    // The view of that index (0 to 4); other numbers are ignored.
    void select(int index);
    // The compact bar's "Sync": the jobs view with the sync state and the waiting actions on top.
    void openSync();
    bool compact() const { return compact_; }
    ClientView* currentView() const { return view_; }
    bool updateCheckDone() const { return updateCheckDone_; }

    ConnectionIndicator* indicator() const { return indicator_; }
    ConnectionIndicator* drawerIndicator() const { return drawerIndicator_; }
    MiniConnectionDot* miniDot() const { return dot_; }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* drawer() const { return drawer_; }
    QWidget* bottomBar() const { return bottomBar_; }
    QWidget* compactBar() const { return appBar_; }
    QList<SidebarItem*> bottomItems() const { return bottomItems_; }
    QList<SidebarItem*> sidebarItems() const { return sidebarItems_; }
    QList<SidebarItem*> drawerItems() const { return drawerItems_; }
    QToolButton* dashboardButton() const { return dashboardButton_; }
    void openDrawer();
    void closeDrawer();

  signals:
    void viewChanged(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QFrame* _navPanel(QList<SidebarItem*>& items, ConnectionIndicator*& indicator, bool inDrawer);
    void _buildCompactBar();
    void _buildBottomBar();
    void _installShortcuts();
    void _applyLayout();
    void _refreshStatus();
    void _refreshSelection();
    void _checkForUpdates();
    ClientView* _makeView(ShellView view);

    ClientContext& context_;
    int selectedIndex_ = 2;
    bool compact_ = false;
    bool updateCheckDone_ = false;
    bool focused_ = false;
    PageStack* pages_;
    QWidget* frame_;
    QFrame* sidebar_;
    QFrame* drawer_;
    QWidget* appBar_ = nullptr;
    QLabel* appBarTitle_ = nullptr;
    QToolButton* dashboardButton_ = nullptr;
    QFrame* bottomBar_ = nullptr;
    QWidget* viewHost_;
    ClientView* view_ = nullptr;
    ConnectionIndicator* indicator_ = nullptr;
    ConnectionIndicator* drawerIndicator_ = nullptr;
    MiniConnectionDot* dot_ = nullptr;
    QList<SidebarItem*> sidebarItems_;
    QList<SidebarItem*> drawerItems_;
    QList<SidebarItem*> bottomItems_;
};

}  // namespace zephra::ui
