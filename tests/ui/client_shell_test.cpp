// The client shell: badge rules on a table, the width breakpoint, navigation in both layouts,
// the offline badge with queued actions against an unreachable server, the keyboard shortcuts
// and the once-per-run update check.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "client_fixture.h"
#include "services/local_store.h"
#include "services/update_service.h"
#include "ui/app_shell.h"
#include "ui/views/capture_view.h"
#include "ui/views/connection_indicator.h"
#include "ui/views/drafts_view.h"
#include "ui/views/jobs_view.h"
#include "ui/views/settings_view.h"
#include "ui/views/status_looks.h"
#include "ui/views/sync_panel.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using services::SyncState;
using ui::AppShell;

// Makes the enum known to Qt's meta-type system so that it can be a column type in the table
// below. The macro belongs outside any namespace and before the first use.
Q_DECLARE_METATYPE(zephra::services::SyncState)

class ClientShellTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives one combination of inputs and the two looks expected from it: text and tone
    // of the full indicator, then of the small dot. The two disagree in several rows, so neither
    // can be derived from the other.
    void badgeRules_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<SyncState>("sync");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("dotText");
        QTest::addColumn<QString>("dotTone");
        // Syncing hides the count: two actions are pending, yet neither text mentions them.
        QTest::newRow("syncing wins") << true << SyncState::syncing << 2 << "Syncing..."
                                      << "warning"
                                      << "Syncing..."
                                      << "warning";
        QTest::newRow("connected") << true << SyncState::idle << 0 << "Connected"
                                   << "success"
                                   << "Connected"
                                   << "success";
        // A live connection outweighs the engine's "offline" state, and only the count is added to
        // the text.
        QTest::newRow("connected pending")
            << true << SyncState::offline << 2 << "Connected (2 pending)"
            << "success"
            << "Connected (2 pending)"
            << "success";
        // The indicator trusts a completed sync even without a connection, while the dot goes by
        // the connection flag and reads "Disconnected".
        QTest::newRow("synced but not connected") << false << SyncState::synced << 0 << "Connected"
                                                  << "success"
                                                  << "Disconnected"
                                                  << "error";
        QTest::newRow("offline cached") << false << SyncState::offline << 0 << "Offline (cached)"
                                        << "warning"
                                        << "Disconnected"
                                        << "error";
        // Same words but different tones: a warning on the indicator, an error on the dot.
        QTest::newRow("offline pending")
            << false << SyncState::offline << 3 << "Offline (3 pending)"
            << "warning"
            << "Offline (3 pending)"
            << "error";
        QTest::newRow("idle down") << false << SyncState::idle << 0 << "Disconnected"
                                   << "error"
                                   << "Disconnected"
                                   << "error";
        // Here the words differ. Without a connection the dot says "Offline" as soon as something
        // is pending and "Disconnected" when nothing is, whatever the engine's state.
        QTest::newRow("down pending")
            << false << SyncState::disconnected << 1 << "Disconnected (1 pending)"
            << "error"
            << "Offline (1 pending)"
            << "error";
    }

    void badgeRules() {
        QFETCH(bool, connected);
        QFETCH(SyncState, sync);
        QFETCH(int, pending);
        QFETCH(QString, text);
        QFETCH(QString, tone);
        QFETCH(QString, dotText);
        QFETCH(QString, dotTone);
        // The parentheses keep the comma in the braced Look from being taken as a separator of
        // macro arguments.
        QCOMPARE(ui::connectionIndicatorLook(connected, sync, pending), (ui::Look{text, tone}));
        QCOMPARE(ui::miniDotLook(connected, sync, pending), (ui::Look{dotText, dotTone}));
    }

    // Walks through one shell in both layouts. The order matters, because each step starts from
    // the entry that the previous one selected.
    void breakpointAndNavigation() {
        ClientFixture f;
        f.start();
        AppShell shell(*f.context);
        // One pixel above the limit: 841 still gets the sidebar, 840 below gets the compact
        // layout.
        shell.resize(841, 700);
        shell.show();
        QCOMPARE(shell.selectedIndex(), 2);  // opens on Capture
        QVERIFY(qobject_cast<ui::CaptureView*>(shell.currentView()));
        QVERIFY(!shell.compact());
        QVERIFY(shell.sidebar()->isVisible());
        QVERIFY(!shell.bottomBar()->isVisible() && !shell.compactBar()->isVisible());
        QVERIFY(showsText(shell.sidebar(), "v3.0.7"));
        // Sidebar positions equal the shell's indexes, so item 1 selects view 1. The bottom bar
        // has its own numbering: its item 2 leads to view 3.
        QTest::mouseClick(shell.sidebarItems()[1], Qt::LeftButton);
        QCOMPARE(shell.selectedIndex(), 1);
        QVERIFY(qobject_cast<ui::DraftsView*>(shell.currentView()));

        shell.resize(840, 700);
        QVERIFY(shell.compact());
        QCOMPARE(shell.selectedIndex(), 1);  // survives the change of layout
        QVERIFY(!shell.sidebar()->isVisible());
        QVERIFY(shell.bottomBar()->isVisible() && shell.compactBar()->isVisible());
        QVERIFY(showsText(shell.compactBar(), "Drafts"));

        // "Sync" is the jobs view under the sync state; the dashboard highlights "Drafts" and
        // hides the button.
        QTest::mouseClick(shell.bottomItems()[2], Qt::LeftButton);
        QCOMPARE(shell.selectedIndex(), 3);
        QVERIFY(shell.dashboardButton()->isVisible());
        shell.dashboardButton()->click();
        QCOMPARE(shell.selectedIndex(), 0);
        // The dashboard has no entry of its own in the bottom bar, so item 0 is highlighted for it
        // and item 2 must lose its mark.
        QVERIFY(shell.bottomItems()[0]->selected());
        QVERIFY(!shell.bottomItems()[2]->selected());
        QVERIFY(!shell.dashboardButton()->isVisible());
        QVERIFY(showsText(shell.compactBar(), "Dashboard"));

        // The drawer: choosing an entry selects it and closes the drawer.
        shell.openDrawer();
        QVERIFY(shell.drawer()->isVisible());
        // Drawer entries use the shell's indexes as the sidebar does, so entry 4 selects view 4.
        QTest::mouseClick(shell.drawerItems()[4], Qt::LeftButton);
        QCOMPARE(shell.selectedIndex(), 4);
        QVERIFY(!shell.drawer()->isVisible());
    }

    void offlineWithQueuedActionsShowsTheCount() {
        ClientFixture f(false);
        f.start();
        // A cache from an earlier session makes the engine report "offline" rather than
        // "disconnected".
        f.state->localStore()->cacheDrafts(QJsonArray{QJsonObject{{"title", "cached"}}});
        // Titles "0", "1" and "2" make the queue order visible in the panel's lines further down.
        for (int i = 0; i < 3; ++i) {
            f.state->localStore()->enqueue(services::PendingAction::create(
                "createDraft", {{"title", QString::number(i)}, {"tags", ""}, {"content", ""}}));
        }
        AppShell shell(*f.context);
        shell.resize(1000, 700);
        shell.show();
        // The text settles only after the engine has tried the server and failed, so it is polled;
        // the checks after it can then be immediate.
        QTRY_VERIFY_WITH_TIMEOUT(shell.indicator()->look().text == "Offline (3 pending)", 30000);
        QCOMPARE(shell.indicator()->look().tone, QStringLiteral("warning"));
        QCOMPARE(shell.miniDot()->toolTip(), QStringLiteral("Offline (3 pending)"));
        QVERIFY(showsText(shell.sidebar(), "Offline (3 pending)"));
        // The label already carries its count in the wide layout, where the bottom bar is hidden.
        // It becomes visible only after the resize to 600.
        auto* badge = shell.bottomItems()[2]->badgeLabel();
        QCOMPARE(badge->text(), QStringLiteral("3"));
        shell.resize(600, 700);
        QVERIFY(badge->isVisible());

        // "Sync" shows what waits to be sent, oldest first, with the engine's state.
        QTest::mouseClick(shell.bottomItems()[2], Qt::LeftButton);
        QCOMPARE(shell.selectedView(), ui::ShellView::jobs);
        auto* jobs = qobject_cast<ui::JobsView*>(shell.currentView());
        QVERIFY(jobs && jobs->syncPanel() && jobs->syncPanel()->isVisibleTo(&shell));
        // The panel's state comes from the engine and may lag behind the view's creation.
        QTRY_COMPARE(jobs->syncPanel()->stateText(),
                     QStringLiteral("Offline — showing the last copy"));
        QVERIFY(showsText(jobs->syncPanel(), "3 actions waiting to sync"));
        QCOMPARE(jobs->syncPanel()->waitingLines(),
                 (QStringList{"Draft: 0", "Draft: 1", "Draft: 2"}));
        QVERIFY(findButton(jobs->syncPanel(), "Sync now"));
        // The sidebar's "Jobs" is the jobs view alone.
        shell.resize(1000, 700);
        // Leaves the jobs view for the dashboard first, so the next click opens view 3 again from
        // the sidebar.
        QTest::mouseClick(shell.sidebarItems()[0], Qt::LeftButton);
        QTest::mouseClick(shell.sidebarItems()[3], Qt::LeftButton);
        // Fetched again instead of reusing the earlier pointer, which belongs to the view opened
        // through the bottom bar.
        jobs = qobject_cast<ui::JobsView*>(shell.currentView());
        QVERIFY(jobs && !jobs->syncPanel());
    }

    void unreachableWithoutQueueReadsDisconnected() {
        ClientFixture f(false);
        // Settings loaded and the monitor running, but no sync engine: its state stays idle.
        f.state->localStore()->init(f.dir.filePath("docs"));
        f.state->serverSettings()->load();
        AppShell shell(*f.context);
        shell.resize(1000, 700);
        shell.show();
        // A few monitor periods: the pings fail and nothing reports "connected".
        QTest::qWait(1000);
        // Compares against "connected" alone, so a status that hasn't been decided yet passes as
        // well as a failed one.
        QVERIFY(f.state->connectionStatus()->value() != services::ConnectionStatus::connected);
        QCOMPARE(shell.indicator()->look().text, QStringLiteral("Disconnected"));
        QCOMPARE(shell.miniDot()->toolTip(), QStringLiteral("Disconnected"));
        QVERIFY(!shell.bottomItems()[2]->badgeLabel()->isVisibleTo(&shell));
    }

    // Each shortcut must change the view and, where the view has a main field, put the focus
    // there.
    void keyboardShortcuts() {
        ClientFixture f;
        f.start();
        AppShell shell(*f.context);
        shell.resize(1100, 700);
        shell.show();
        shell.activateWindow();
        // Focus checks and shortcuts depend on the window being active, which the window system
        // grants some time after the request.
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        // Starts with the focus on a navigation entry, so the search field can only have it
        // because of the shortcut.
        shell.sidebarItems()[0]->setFocus();
        QTest::keyClick(&shell, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(shell.selectedIndex(), 1);
        auto* drafts = qobject_cast<ui::DraftsView*>(shell.currentView());
        QTRY_VERIFY(drafts->searchField()->hasFocus());
        // Sent to the focused widget, here the search field: the shortcut has to work while
        // someone is typing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(shell.selectedIndex(), 4);
        // After the change of view there may be no focused widget at all, and a null target can't
        // receive the key, so the shell takes its place.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &shell,
                        Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(shell.selectedIndex(), 2);
        auto* capture = qobject_cast<ui::CaptureView*>(shell.currentView());
        QTRY_VERIFY(capture->titleField()->hasFocus());
        QTest::keyClick(capture->titleField(), Qt::Key_4, Qt::ControlModifier);
        QCOMPARE(shell.selectedIndex(), 3);
        // Every navigation entry takes the keyboard focus.
        for (auto* item : shell.sidebarItems()) QVERIFY(item->focusPolicy() & Qt::TabFocus);
    }

    void updateCheckFollowsTheSetting_data() {
        QTest::addColumn<bool>("autoUpdate");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // Runs a tiny local feed and counts the connections it receives. With the setting on there
    // must be exactly one over two showings of the shell, with it off none.
    void updateCheckFollowsTheSetting() {
        QFETCH(bool, autoUpdate);
        // A static function: the time it clears belongs to the process and not to a fixture, so
        // without the reset the first row could influence the second.
        services::UpdateService::resetLastCheckTime();
        QTcpServer feed;
        // Port 0 lets the system pick a free one; the real number is read back when the
        // preferences are written.
        QVERIFY(feed.listen(QHostAddress::LocalHost, 0));
        int requests = 0;
        connect(&feed, &QTcpServer::newConnection, &feed, [&] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (auto* socket = feed.nextPendingConnection()) {
                ++requests;
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The length has to match the body exactly: {"update_available":false} is 26
                    // bytes.
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Content-Length: 26\r\nConnection: close\r\n\r\n"
                        "{\"update_available\":false}");
                    socket->disconnectFromHost();
                });
            }
        });
        ClientFixture f(false, autoUpdate);
        {
            // The inner block ends the life of this QSettings, which writes its values to the
            // file, before f.start() loads them. It replaces the feed address that the fixture's
            // constructor stored.
            QSettings prefs(f.prefsFile, QSettings::NativeFormat);
            prefs.setValue(services::updateFeedUrlKey,
                           QStringLiteral("http://127.0.0.1:%1").arg(feed.serverPort()));
        }
        f.start();
        AppShell shell(*f.context);
        shell.show();
        // True in both rows, even where nothing is asked, so it says nothing about a request
        // having been sent.
        QVERIFY(shell.updateCheckDone());
        if (autoUpdate) {
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 30000);
        } else {
            // Past the start-up delay with room to spare: still nothing asked.
            QTest::qWait(AppShell::updateCheckDelayMs + 1500);
            QCOMPARE(requests, 0);
        }
        // Once per run: showing the shell again asks nothing more.
        shell.hide();
        shell.show();
        // Waits longer than the start-up delay, so a second check scheduled by this showing would
        // have reached the feed by now.
        QTest::qWait(AppShell::updateCheckDelayMs + 500);
        QCOMPARE(requests, autoUpdate ? 1 : 0);
    }
};

QTEST_MAIN(ClientShellTest)
#include "client_shell_test.moc"
