// Client mode through a server outage, end to end: the shell and the dashboard say the server is
// gone, a capture made meanwhile is queued and counted, and once the server is back the sync
// engine delivers it exactly once.
#include <QSignalSpy>
#include <QtTest>

#include "client_fixture.h"
#include "services/local_store.h"
#include "ui/app_shell.h"
#include "ui/views/capture_view.h"
#include "ui/views/client_dashboard_view.h"
#include "ui/views/connection_indicator.h"
#include "ui/views/draft_list.h"
#include "ui/views/drafts_view.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::AppShell;

// Both tests take a live server down and bring it back on the same port, with the real monitor and
// sync engine running. Progress depends on their timers, which is why states are polled with
// generous limits instead of being checked once.
class ClientOfflineTest : public QObject {
    Q_OBJECT
  private slots:
    void captureDuringAnOutageArrivesOnce() {
        ClientFixture f;
        // Noted before the stop: the saved server address contains this port and is written only
        // once, in the fixture's constructor. A restart on another port would leave the client
        // calling the old one.
        const quint16 port = f.server.port();
        f.start();
        AppShell shell(*f.context);
        shell.resize(1100, 800);
        shell.show();
        // The outage must begin from an established connection, otherwise the later "disconnected"
        // could just be the state before the first ping.
        QTRY_VERIFY_WITH_TIMEOUT(shell.indicator()->look().text == "Connected", 30000);

        f.server.stop();
        // Capturing before the monitor has noticed the outage would exercise a different path, so
        // the test waits for the status to change.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.state->connectionStatus()->value() == services::ConnectionStatus::disconnected,
            30000);
        shell.select(0);
        auto* dashboard = qobject_cast<ui::ClientDashboardView*>(shell.currentView());
        QVERIFY(dashboard);
        QTRY_VERIFY(dashboard->offlineBanner()->isVisible());

        shell.select(2);
        auto* capture = qobject_cast<ui::CaptureView*>(shell.currentView());
        QSignalSpy done(capture, &ui::CaptureView::submitted);
        capture->titleField()->setText("Written in a tunnel");
        capture->contentField()->setPlainText("# Written in a tunnel\n\nno signal down here");
        QTest::mouseClick(findButton(capture, "Create Draft"), Qt::LeftButton);
        // Emitted once the draft is in the local queue; the server is still down at this point.
        QVERIFY(done.wait(30000));
        QCOMPARE(capture->successMessage(),
                 QStringLiteral("Saved locally — will sync when online"));
        QTRY_COMPARE(capture->pendingBanner()->text(), QStringLiteral("1 action waiting to sync"));
        QTRY_VERIFY_WITH_TIMEOUT(shell.indicator()->look().text.endsWith("(1 pending)"), 30000);

        f.server.start(port);
        // An empty queue means that the replay is finished, and only then is it fair to count
        // drafts on the server.
        QTRY_VERIFY_WITH_TIMEOUT(f.state->localStore()->pendingCount() == 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(shell.indicator()->look().text == "Connected", 30000);
        QVERIFY(!capture->pendingBanner()->isVisible());
        QCOMPARE(f.draftsTitled("Written in a tunnel"), 1);
        // Several more sync cycles later it is still there once, with its text.
        QSignalSpy states(f.state->syncEngine(), &services::SyncEngine::stateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 6, 30000);
        QCOMPARE(f.draftsTitled("Written in a tunnel"), 1);
        bool hasText = false;
        // Looks through the contents of the drafts, since the title alone would also match a draft
        // whose text was lost in the replay.
        for (const QJsonValue& d : f.drafts()) {
            hasText |= d.toObject().value("content").toString().contains("no signal down here");
        }
        QVERIFY(hasText);
    }

    // A capture made offline shows in the drafts list at once, marked as waiting; once the
    // replay has sent it the list shows the server's draft in its place without a refresh.
    void aWaitingCaptureIsListedAndReplacedAfterTheReplay() {
        ClientFixture f;
        const quint16 port = f.server.port();
        f.start();
        AppShell shell(*f.context);
        shell.resize(1100, 800);
        shell.show();
        QTRY_VERIFY_WITH_TIMEOUT(shell.indicator()->look().text == "Connected", 30000);
        f.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            f.state->connectionStatus()->value() == services::ConnectionStatus::disconnected,
            30000);

        shell.select(2);
        auto* capture = qobject_cast<ui::CaptureView*>(shell.currentView());
        QSignalSpy done(capture, &ui::CaptureView::submitted);
        capture->titleField()->setText("Lighthouse lamp");
        capture->tagsField()->setText("sea, light");
        capture->contentField()->setPlainText("A lamp that turns.");
        // Calls the form directly; the click on the button is covered by the other test.
        capture->submitDraft();
        QVERIFY(done.wait(30000));

        shell.select(1);
        auto* drafts = qobject_cast<ui::DraftsView*>(shell.currentView());
        QVERIFY(drafts);
        // Reads the model afresh on each call, so the polling macros below see rows that arrive or
        // change later. It returns a copy of the row, or nothing when no title matches.
        auto rowTitled = [&](const QString& title) -> std::optional<QJsonObject> {
            for (int r = 0; r < drafts->model()->rowCount(); ++r) {
                const QJsonObject d = drafts->model()->draftAt(r);
                if (d.value("title").toString() == title) return d;
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowTitled("Lighthouse lamp").has_value(), 10000);
        QVERIFY(rowTitled("Lighthouse lamp")->value("pending").toBool());
        // The waiting row already shows "sea, light" as a list of two tags, the same form the
        // server's draft has later.
        QCOMPARE(rowTitled("Lighthouse lamp")->value("tags").toArray(),
                 (QJsonArray{"sea", "light"}));

        f.server.start(port);
        QTRY_VERIFY_WITH_TIMEOUT(f.state->localStore()->pendingCount() == 0, 60000);
        // The server's draft replaces the waiting one, with its file name, date and tags.
        QTRY_VERIFY_WITH_TIMEOUT(rowTitled("Lighthouse lamp") &&
                                     !rowTitled("Lighthouse lamp")->value("pending").toBool(),
                                 30000);
        const QJsonObject served = *rowTitled("Lighthouse lamp");
        QVERIFY(served.value("filename").toString().endsWith(".md"));
        QVERIFY(!served.value("date").toString().isEmpty());
        QCOMPARE(served.value("tags").toArray(), (QJsonArray{"sea", "light"}));
        // rowTitled() stops at the first match and would hide a waiting row left beside the served
        // one, hence the full count.
        int copies = 0;
        for (int r = 0; r < drafts->model()->rowCount(); ++r) {
            copies += drafts->model()->draftAt(r).value("title").toString() == "Lighthouse lamp";
        }
        QCOMPARE(copies, 1);
    }
};

QTEST_MAIN(ClientOfflineTest)
#include "client_offline_test.moc"
